// dictionary.h - what the library's files share of the dictionary of known
// atoms (never installed): finding a leaf's row, decoding its bytes to text
// and JSON, and encoding a value given as text or as JSON back to bytes.
#ifndef PELLORKIT_DICTIONARY_H
#define PELLORKIT_DICTIONARY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pellorkit.h"
#include "toolbox/byteorder.h"

namespace nr::dict {

struct Row;

// The row for a leaf of `type` at `place`, or NULL when none is known.
const Row *find(const NRAtomPlace &place, QTAtomType type);
const char *row_name(const Row &row);
const char *row_unit(const Row &row);
bool row_inferred(const Row &row);
// Whether the value holds every byte, so that it encodes back to them.
bool row_exact(const Row &row);
// Whether the row has a value at all (some rows only name opaque bytes).
bool row_has_value(const Row &row);
// The whole table, in order, for walks over every row (tests, fuzzing).
size_t row_count();
const Row &row_at(size_t index);
QTAtomType row_type(const Row &row);
// A place where find() picks this row, or the first row of its type and
// parent that comes before it.
NRAtomPlace row_place(const Row &row);

// One decoded field: its name ("" for a row of one value), unit, text,
// JSON fragment and number.
struct Field {
    const char *name;
    const char *unit;
    std::string text;
    std::string json;
    int32_t kind;
    int64_t integer;
    double real;
};

// Decodes the bytes under the row. Returns false with *why when they do
// not fit its layout (nothing is guessed then).
bool decode(const Row &row, const unsigned char *data, size_t size, std::vector<Field> *fields,
            std::string *why);
// Whether a leaf's bytes can be what the row says, for the check of
// plausibility: the size its layout needs (a record's, a whole number of
// items, what a length byte or an image description says), booleans 0 or
// 1, and an enumeration that names every value it may hold holding one of
// them. Text in another encoding and bytes the row does not read pass.
// False with *why (unless NULL) otherwise.
bool plausible(const Row &row, const unsigned char *data, size_t size, std::string *why);
// The value as one text (what --as=value prints, and what encode_text
// reads back), or with units for reading.
std::string value_text(const Row &row, const std::vector<Field> &fields);
std::string value_text_with_units(const Row &row, const std::vector<Field> &fields);
// The JSON of fields that decode() gave: what append_value() writes in
// form Json.
void put_json_fields(const Row &row, const std::vector<Field> &fields, std::string &b);
// The row's unit as a JSON member, `, "unit": "Hz"`, or for a record the
// unit of each field that has one, `, "unit": {"frame rate": "frames per
// second"}`; nothing when the row has no unit. Names and units are plain
// ASCII of the table's, so they need no escapes.
void put_json_unit(const Row &row, std::string &b);

// The one decoder: the leaf's value appended straight to b without
// fields: form Text gives value_text()'s text, form Json put_json_fields()'s
// JSON (decode() builds its fields from the same texts). False, with b as
// it was and *why when asked, when the bytes do not fit the row's layout.
enum class Form { Text, Json };
bool append_value(const Row &row, const unsigned char *data, size_t size, Form form, std::string &b,
                  std::string *why = nullptr);
// The row's name as a JSON string, quotes included.
const std::string &row_name_json(const Row &row);

// find() with a memory of the last answers, for a walk that asks about the
// same few (family, parent, type) over and over. Not shared between threads.
class RowCache {
public:
    const Row *find(const NRAtomPlace &place, QTAtomType type);

private:
    struct Entry {
        bool used;
        bool at_root;
        int32_t family;
        QTAtomType parent;
        QTAtomType type;
        int32_t selector;
        QTAtomID id;
        const Row *row;
    };
    static constexpr size_t kEntries = 64;
    Entry entries_[kEntries] = {};
};

// A JSON value as the document reader hands it over.
struct JValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;  // a number's text, a string, "true"/"false"
    std::vector<std::string> keys;
    std::vector<JValue> items;
};

// Encodes a value text (as value_text() writes it) into bytes. Returns
// false with *error. With `base` (a view with data, perhaps empty), the
// leaf's bytes before the edit: a record's fields that the value does not
// name keep their bytes from it, when it is one whole record.
bool encode_text(const Row &row, std::string_view text, std::string *bytes, std::string *error,
                 std::string_view base = {});
// Encodes a JSON value; on failure *where gets the JSON pointer below the
// value ("" or "/frame rate") and *error the words. `base` as above;
// *partial (unless NULL) says whether a field kept its bytes from it.
bool encode_json(const Row &row, const JValue &value, std::string *bytes, std::string *where,
                 std::string *error, std::string_view base = {}, bool *partial = nullptr);

// The command line's kinds of the dictionary's layouts: fixed: (16.16),
// ufixed:, bool: and pstring: (text after a length byte). False for
// another kind (nothing said), or with *error for a value that does not read.
bool encode_simple(std::string_view kind, std::string_view text, std::string *bytes, std::string *error);

// The parents whose children are read with a number a sibling holds (see
// nr_layout_selector): a wired action and its 'whic', a tween and its 'twnt'.
constexpr QTAtomType kActionType = tb_fourcc("actn");
constexpr QTAtomType kWhichType = tb_fourcc("whic");
constexpr QTAtomType kTweenType = tb_fourcc("twen");
constexpr QTAtomType kTweenKindType = tb_fourcc("twnt");
// Whether a leaf of `type` under `parent` is read with the parent's
// selector; the selector's leaf is 'whic' or 'twnt' (*which, unless NULL).
bool selected(QTAtomType parent, QTAtomType type, QTAtomType *which = nullptr);
// Whether a leaf (type, ID and bytes) is the selector of a parent of
// `parent_type`, and its value; the first such leaf counts.
bool selector_leaf(QTAtomType parent_type, QTAtomType type, QTAtomID id, const unsigned char *data, size_t size,
                   int32_t *value);

// For a leaf read with its parent's selector that has no layout of its own
// at `place` (the selector is not known, or the dictionary knows no layout
// for it), why, in words; else "".
std::string selector_gap(const NRAtomPlace &place, QTAtomType type);

// The type that a name stands for at `place` (the place of a child of that
// parent): a row's short name (its name before any " (", "layer" for
// "layer (lower is in front)") or its whole name, in any case. False with
// *error naming the candidates when no row there, or more than one type,
// has the name (words that follow a path's own error after "; ").
bool type_named(const NRAtomPlace &place, std::string_view name, QTAtomType *type, std::string *error);

// The family that a child of the root of this type shows, or kNRFamilyUnknown.
int32_t family_of_type(QTAtomType type);

// A leaf's bytes as JSON "text": valid UTF-8 without control bytes.
bool is_plain_text(const unsigned char *data, size_t size);

}  // namespace nr::dict

#endif
