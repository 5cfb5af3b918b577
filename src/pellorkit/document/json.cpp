// json.cpp - the lossless JSON form of a container.
//
// Out: a printer of the library's checked walk. Every atom is one object
// (offset, size, type, id, then the reserved fields when not zero, then
// children or data, then slack); the bytes outside the atoms are top-level
// members written only when not zero or empty, so the document holds every
// byte of the container. Text is built in the sink's buffer and written in
// large pieces.
//
// In: RapidJSON's SAX reader drives a handler that keeps a stack of what is
// open (the document, an atom, a children array) and writes the container's
// bytes in one pass into a handle as large as the document (a container is
// never larger than a document that describes it; untouched pages cost no
// memory). An atom's header is written when its object ends, when its size
// and child count are known. The first fault stops the building; its
// message names the JSON pointer of the member, or the line and column of
// malformed text, and is worded from what the one parse saw, so a text is
// parsed once, in place, and never read again.
#include "pellorkit/meaning/dictionary.h"
#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"
#include "pellorkit/core/hex.h"
#include "toolbox/atom_layout.h"

#include <charconv>
#include <cstring>
#include <vector>

// RapidJSON scans strings and white space 16 bytes at a time with SSE2,
// which every x86-64 has; it only does so over a NUL-terminated stream, and
// reads the whole aligned block that holds the NUL, so every text it parses
// has kJsonPadding NULs after it.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace nr {

namespace {

constexpr const char *kHexDigits = nr_hex_digits;
constexpr char kDamageRefusal[] =
    "the document describes a damaged container, which cannot be written back as it was; remove "
    "the damage member to write the atoms the document lists";

// ---- writing ------------------------------------------------------------

void put_spaces(std::string &b, int n) {
    if (n > 0) b.append(static_cast<size_t>(n), ' ');
}

void put_int(std::string &b, int64_t v) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    b.append(text, r.ptr);
}

// Lowercase hex of the bytes between quotes, written in pieces so a large
// leaf never sits whole in the buffer twice.
void put_hex_string(Sink &out, const unsigned char *p, size_t n) {
    std::string &b = out.buffer();
    b.push_back('"');
    while (n > 0) {
        const size_t take = n < 64 * 1024 ? n : 64 * 1024;
        const size_t at = b.size();
        b.resize(at + 2 * take);
        char *d = &b[at];
        for (size_t i = 0; i < take; ++i) {
            d[2 * i] = kHexDigits[p[i] >> 4];
            d[2 * i + 1] = kHexDigits[p[i] & 15];
        }
        p += take;
        n -= take;
        out.maybe_flush();
    }
    out.buffer().push_back('"');
}

}  // namespace

// Length of the valid UTF-8 sequence at p (n bytes left), or 0.
size_t utf8_length(const unsigned char *p, size_t n) {
    const unsigned char c = p[0];
    size_t len = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) len = 2, min = 0x80, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) len = 3, min = 0x800, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

namespace {

// A JSON string of arbitrary bytes: quotes, backslashes and control bytes
// escaped; a byte that is not part of valid UTF-8 becomes U+FFFD (only
// labels such as the file name take this path, never data).
void json_string_into(std::string &b, const char *s, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    b.push_back('"');
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            b.push_back('\\');
            b.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n': b += "\\n"; break;
            case '\t': b += "\\t"; break;
            case '\r': b += "\\r"; break;
            default:
                b += "\\u00";
                b.push_back(kHexDigits[c >> 4]);
                b.push_back(kHexDigits[c & 15]);
            }
            ++i;
        } else if (c < 0x80) {
            b.push_back(static_cast<char>(c));
            ++i;
        } else if (const size_t len = utf8_length(p + i, n - i)) {
            b.append(s + i, len);
            i += len;
        } else {
            b += "\\ufffd";
            ++i;
        }
    }
    b.push_back('"');
}

// The type as four printable characters, else "0x" and eight hex digits.
void json_type_plain(std::string &b, QTAtomType type) {
    char c[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        c[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
        if (c[i] < 0x20 || c[i] > 0x7e) printable = false;
    }
    if (printable) {
        b.append(c, 4);
        return;
    }
    b += "0x";
    for (int shift = 28; shift >= 0; shift -= 4) b.push_back(kHexDigits[(type >> shift) & 15]);
}

void json_type_into(std::string &b, QTAtomType type) {
    std::string text;
    json_type_plain(text, type);
    json_string_into(b, text.data(), text.size());
}

constexpr int kStopAtDamage = 1;

// The printer of the walk. Nested atoms are indented two spaces a level
// below `indent`; the first line gets `first_indent`.
struct AtomWriter {
    Sink &out;
    int32_t base_depth;
    int indent;
    int first_indent;
    int open = 0;  // parents whose children array is open
    bool damaged = false;
    NRWalkDamage damage{};
    int32_t family = kNRFamilyUnknown;
    dict::RowCache rows = {};

    int line_indent(int32_t depth) const { return indent + 2 * (depth - base_depth); }

    static int enter(void *context, const NRAtomInfo *a) {
        auto &w = *static_cast<AtomWriter *>(context);
        std::string &b = w.out.buffer();
        if (a->depth > w.base_depth) {
            if (a->index > 1) b += ",\n";
            put_spaces(b, w.line_indent(a->depth));
        } else {
            put_spaces(b, w.first_indent);
        }
        b += "{\"offset\": ";
        put_int(b, a->atom);
        b += ", \"size\": ";
        put_int(b, a->size);
        b += ", \"type\": ";
        json_type_into(b, a->type);
        b += ", \"id\": ";
        put_int(b, a->id);
        if (a->reserved1 != 0) {
            b += ", \"reserved1\": ";
            put_int(b, a->reserved1);
        }
        if (a->reserved2 != 0) {
            b += ", \"reserved2\": ";
            put_int(b, a->reserved2);
        }
        if (w.values_only) w.note_selector(a);
        if (a->child_count != 0) {
            b += ", \"children\": [\n";
            ++w.open;
        } else {
            const size_t n = a->data != nullptr ? static_cast<size_t>(a->data_size) : 0;
            if (!w.values_only || !w.put_value_alone(a, n)) {
                b += ", \"data\": ";
                put_hex_string(w.out, a->data, n);
                w.put_meaning(a, n);
            }
        }
        w.out.maybe_flush();
        return 0;
    }

    // The values form: a leaf whose value the reader turns back into the
    // same bytes is written with its name and value and without data. A
    // leaf read with its parent's selector (a wired action's parameter)
    // goes without data only after the leaf that holds the selector, as
    // the reader needs it first. False when the leaf keeps its data.
    bool values_only = false;
    std::vector<char> selector_seen = {};  // by depth: the parent's selector leaf has been written

    void note_selector(const NRAtomInfo *a) {
        const size_t d = static_cast<size_t>(a->depth > 0 ? a->depth : 0);
        if (selector_seen.size() <= d + 1) selector_seen.resize(d + 2, 0);
        selector_seen[d + 1] = 0;  // a new parent's children start unseen
        int32_t ignored = 0;
        if (a->child_count == 0 && a->depth > base_depth &&
            dict::selector_leaf(a->parent_type, a->type, a->id, a->data, a->data != nullptr ? a->data_size : 0,
                                &ignored))
            selector_seen[d] = 1;
    }

    bool put_value_alone(const NRAtomInfo *a, size_t n) {
        if (a->depth <= 0 || a->depth <= base_depth) return false;
        const NRAtomPlace place{family, a->parent_type, a->depth, a->parent_selector, a->id};
        const dict::Row *row = rows.find(place, a->type);
        if (row == nullptr || !dict::row_exact(*row) || !dict::row_has_value(*row)) return false;
        if (dict::selected(a->parent_type, a->type) && !selector_seen[static_cast<size_t>(a->depth)]) return false;
        std::string value, why;
        if (!dict::append_value(*row, a->data, n, dict::Form::Json, value, &why)) return false;
        dict::JValue parsed;
        if (!read_value(value, &parsed)) return false;
        std::string bytes, where, error;
        if (!dict::encode_json(*row, parsed, &bytes, &where, &error)) return false;
        if (bytes.size() != n || (n > 0 && std::memcmp(bytes.data(), a->data, n) != 0)) return false;
        std::string &b = out.buffer();
        b += ", \"name\": ";
        b += dict::row_name_json(*row);
        if (dict::row_inferred(*row)) b += ", \"inferred\": true";
        b += ", \"value\": ";
        b += value;
        dict::put_json_unit(*row, b);
        return true;
    }

    // A value's JSON text as the reader hands values to the encoder (read
    // with the same SAX reader, so numbers get the same texts).
    static bool read_value(const std::string &text, dict::JValue *into) {
        struct Handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
            std::vector<dict::JValue *> open;
            dict::JValue *root;
            std::string key;
            dict::JValue *add() {
                if (open.empty()) return root;
                dict::JValue *parent = open.back();
                if (parent->kind == dict::JValue::Object) parent->keys.push_back(key);
                parent->items.emplace_back();
                return &parent->items.back();
            }
            bool scalar(dict::JValue::Kind kind, std::string text) {
                dict::JValue *v = add();
                v->kind = kind;
                v->text = std::move(text);
                return true;
            }
            bool Null() { return scalar(dict::JValue::Null, ""); }
            bool Bool(bool b) { return scalar(dict::JValue::Bool, b ? "true" : "false"); }
            bool Int(int v) { return scalar(dict::JValue::Number, std::to_string(v)); }
            bool Uint(unsigned v) { return scalar(dict::JValue::Number, std::to_string(v)); }
            bool Int64(int64_t v) { return scalar(dict::JValue::Number, std::to_string(v)); }
            bool Uint64(uint64_t v) { return scalar(dict::JValue::Number, std::to_string(v)); }
            bool Double(double d) {
                char t[32];
                const auto r = std::to_chars(t, t + sizeof t, d);
                return scalar(dict::JValue::Number, std::string(t, r.ptr));
            }
            bool String(const char *s, rapidjson::SizeType n, bool) {
                return scalar(dict::JValue::String, std::string(s, n));
            }
            bool Key(const char *s, rapidjson::SizeType n, bool) {
                key.assign(s, n);
                return true;
            }
            bool opened(dict::JValue::Kind kind) {
                dict::JValue *v = add();
                v->kind = kind;
                open.push_back(v);
                return true;
            }
            bool StartObject() { return opened(dict::JValue::Object); }
            bool StartArray() { return opened(dict::JValue::Array); }
            bool EndObject(rapidjson::SizeType) { open.pop_back(); return true; }
            bool EndArray(rapidjson::SizeType) { open.pop_back(); return true; }
        };
        // Items are only ever added to the innermost open value, so the
        // pointers to the values still open stay valid.
        Handler h;
        h.root = into;
        // Parsed in place, as documents are (no copy stack), in a buffer
        // padded for the 16-byte scans.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.resize(text.size() + kJsonPadding, '\0');
        rapidjson::Reader reader;
        rapidjson::InsituStringStream stream(buffer.data());
        return !reader.Parse<rapidjson::kParseInsituFlag>(stream, h).IsError() && h.open.empty();
    }

    // What the dictionary knows of a leaf: its name and value (or why the
    // bytes were not decoded); else its bytes as text when they are text.
    void put_meaning(const NRAtomInfo *a, size_t n) {
        std::string &b = out.buffer();
        const dict::Row *row = nullptr;
        NRAtomPlace place{};
        // The atom the walk starts at has no parent in the walk.
        if (a->depth > 0 && a->depth > base_depth) {
            place = NRAtomPlace{family, a->parent_type, a->depth, a->parent_selector, a->id};
            row = rows.find(place, a->type);
        }
        if (row != nullptr) {
            b += ", \"name\": ";
            b += dict::row_name_json(*row);
            if (dict::row_inferred(*row)) b += ", \"inferred\": true";
            const size_t at = b.size();
            b += ", \"value\": ";
            std::string why;
            if (!dict::append_value(*row, a->data, n, dict::Form::Json, b, &why)) {
                b.resize(at);
                if (std::string gap = dict::selector_gap(place, a->type); !gap.empty()) why = std::move(gap);
                b += ", \"why\": ";
                put_json_string(b, why.data(), why.size());
            } else {
                dict::put_json_unit(*row, b);
            }
            return;
        }
        if (n > 0 && dict::is_plain_text(a->data, n)) {
            b += ", \"text\": ";
            json_string_into(b, reinterpret_cast<const char *>(a->data), n);
        }
    }

    static int leave(void *context, const NRAtomInfo *a) {
        auto &w = *static_cast<AtomWriter *>(context);
        std::string &b = w.out.buffer();
        if (a->child_count != 0) {
            b.push_back('\n');
            put_spaces(b, w.line_indent(a->depth));
            b.push_back(']');
            --w.open;
            if (a->slack_size > 0) {
                b += ", \"slack\": ";
                const unsigned char *block = reinterpret_cast<const unsigned char *>(*w.container_);
                put_hex_string(w.out, block + a->slack_offset, static_cast<size_t>(a->slack_size));
            }
        }
        w.out.buffer().push_back('}');
        w.out.maybe_flush();
        return 0;
    }

    static int on_damage(void *context, const NRWalkDamage *d) {
        auto &w = *static_cast<AtomWriter *>(context);
        w.damaged = true;
        w.damage = *d;
        return kStopAtDamage;
    }

    // Closes what the walk left open when it stopped at damage.
    void close_open() {
        std::string &b = out.buffer();
        for (int level = open - 1; level >= 0; --level) {
            // A parent damaged before its first child shows "[]".
            if (b.size() >= 2 && b.compare(b.size() - 2, 2, "[\n") == 0) {
                b.back() = ']';
                b.push_back('}');
                continue;
            }
            b.push_back('\n');
            put_spaces(b, indent + 2 * level);
            b += "]}";
        }
        open = 0;
    }

    QTAtomContainer container_ = nullptr;
};

// Walks one atom (or the whole container) through the writer. Returns 0 or
// the first damage's status, the text closed either way.
int write_atom_tree(AtomWriter &w, QTAtomContainer container, QTAtom atom, bool whole) {
    w.container_ = container;
    const NRWalkVisitor visitor{AtomWriter::enter, AtomWriter::leave, AtomWriter::on_damage};
    const int r = whole ? nr_walk_placed(container, kParentAtomIsContainer, 0, &visitor, &w)
                        : nr_walk_placed(container, atom, w.base_depth, &visitor, &w);
    w.close_open();
    w.out.maybe_flush();
    if (w.damaged) return w.damage.status;
    return r == kStopAtDamage ? -1 : r;
}

// ---- reading ------------------------------------------------------------

// Value of a hex digit, or -1.
struct HexTable {
    int8_t v[256];
    constexpr HexTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['a' + i] = static_cast<int8_t>(10 + i);
            v['A' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexTable kHexValue;

enum Member : int {
    kNone = -1,
    // atom members
    kOffset,
    kSize,
    kType,
    kId,
    kReserved1,
    kReserved2,
    kChildren,
    kData,
    kSlack,
    // document members
    kFile,
    kDocSize,
    kReserved,
    kLockCount,
    kRoot,
    kTrailing,
    kDamage,
    // what an atom says of its bytes
    kName,
    kInferred,
    kValue,
    kText,
    kWhy,
    kUnit,
};

struct MemberName {
    std::string_view name;
    Member member;
};

constexpr MemberName kAtomMembers[] = {
    {"offset", kOffset},   {"size", kSize},   {"type", kType},         {"id", kId},       {"reserved1", kReserved1},
    {"reserved2", kReserved2}, {"children", kChildren}, {"data", kData}, {"slack", kSlack}, {"name", kName},
    {"inferred", kInferred}, {"value", kValue}, {"text", kText},       {"why", kWhy},
    {"unit", kUnit}};
constexpr MemberName kDocumentMembers[] = {{"file", kFile},           {"size", kDocSize}, {"reserved", kReserved},
                                           {"lock_count", kLockCount}, {"root", kRoot},    {"trailing", kTrailing},
                                           {"damage", kDamage}};

template <size_t N> Member member_in(const MemberName (&names)[N], std::string_view k) {
    for (const MemberName &m : names)
        if (m.name == k) return m.member;
    return kNone;
}

Member atom_member(std::string_view k) { return member_in(kAtomMembers, k); }
Member document_member(std::string_view k) { return member_in(kDocumentMembers, k); }

enum class Open { Document, Atom, Children };

struct Frame {
    explicit Frame(Open k) : kind(k) {}
    Open kind;
    int32_t depth = 0;          // atoms: 0 for the root
    int64_t index = 0;          // atoms in a children array: their place, from 0
    uint32_t seen = 0;          // bit per Member given
    size_t start = 0;           // atoms: where the header goes
    QTAtomType type = 0;
    QTAtomID id = 0;
    uint16_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t children = 0;      // children arrays: atoms so far; atoms: the count
    std::string tail;           // slack of an atom, trailing bytes of the document
    unsigned char reserved[10] = {};
    uint16_t lock_count = 0;
    size_t data_at = 0;         // a leaf's data: where it was written
    size_t data_size = 0;
    dict::JValue value;         // a leaf's "value"
    std::string text;           // a leaf's "text"
    // An atom whose children are read with a selector (an action's 'whic',
    // a tween's 'twnt'): the selector once it was read, and the children
    // given both as data and as value before that, checked when it closes.
    bool has_selector = false;
    int32_t selector = 0;
    struct Deferred {
        QTAtomType type;
        QTAtomID id;
        size_t data_at, data_size;
        dict::JValue value;
        bool has_text;
        std::string text;
        std::string where;  // the value's JSON pointer
    };
    std::vector<Deferred> deferred;
};

enum class Kind { Null, Bool, Int, Big, Double, String, Object, Array };

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int:
    case Kind::Big: return "a number";
    case Kind::Double: return "a number with a fraction or exponent";
    case Kind::String: return "a string";
    case Kind::Object: return "an object";
    case Kind::Array: return "an array";
    }
    return "a value";
}

// A member name as an error line shows it: JSON pointer escapes, and
// bytes that are not printable as \xHH.
std::string pointer_token(std::string_view key) {
    std::string t;
    for (const unsigned char c : key) {
        if (c == '~') t += "~0";
        else if (c == '/') t += "~1";
        else if (c < 0x20 || c >= 0x7f) {
            char esc[5] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15], 0};
            t += esc;
        } else {
            t.push_back(static_cast<char>(c));
        }
    }
    return t;
}

class Builder {
public:
    Builder(size_t capacity_hint, int64_t max_size) : max_size_(max_size) {
        capacity_ = capacity_hint < 64 ? 64 : capacity_hint;
        if (static_cast<int64_t>(capacity_) > max_size_) capacity_ = static_cast<size_t>(max_size_);
        if (capacity_ > static_cast<size_t>(INT32_MAX)) capacity_ = INT32_MAX;
        handle_ = NewHandle(static_cast<Size>(capacity_));
        if (handle_ == nullptr) capacity_ = 0;
        else advise_large_block(*handle_, capacity_);
    }
    ~Builder() {
        if (handle_ != nullptr) DisposeHandle(handle_);
    }
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }

    // Hands the container over (shrunk to its bytes).
    QTAtomContainer take() {
        SetHandleSize(handle_, static_cast<Size>(pos_));
        QTAtomContainer c = handle_;
        handle_ = nullptr;
        return c;
    }

    // ---- the SAX handler ----
    // After the first fault nothing more is built: the parse only goes on
    // to see whether the document has a top-level "damage" member, whose
    // refusal says more than any fault inside a damaged container's atoms.
    bool Null() { return skipped_scalar() || go_on(failed_ || value(Kind::Null)); }
    bool Bool(bool b) {
        if (skipped_scalar()) return true;
        number_ = b ? "true" : "false";
        return go_on(failed_ || value(Kind::Bool));
    }
    bool Int(int v) { return Int64(v); }
    bool Uint(unsigned v) { return Int64(v); }
    bool Int64(int64_t v) {
        if (skipped_scalar()) return true;
        number_ = std::to_string(v);
        return go_on(failed_ || value(Kind::Int, v));
    }
    bool Uint64(uint64_t v) {
        if (skipped_scalar()) return true;
        number_ = std::to_string(v);
        return go_on(failed_ || (v > static_cast<uint64_t>(INT64_MAX) ? value(Kind::Big)
                                                                      : value(Kind::Int, static_cast<int64_t>(v))));
    }
    bool Double(double d) {
        if (skipped_scalar()) return true;
        char t[32];
        const auto r = std::to_chars(t, t + sizeof t, d);
        number_.assign(t, r.ptr);
        return go_on(failed_ || value(plain_integer() ? Kind::Big : Kind::Double));
    }
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return skipped_scalar() || go_on(failed_ || value(Kind::Double)); }
    bool String(const char *s, rapidjson::SizeType n, bool) {
        after_key_ = nullptr;
        return skipped_scalar() || go_on(failed_ || value(Kind::String, 0, std::string_view(s, n)));
    }
    bool StartObject() { return open() && (skipped_open() || go_on(failed_ || value(Kind::Object))); }
    bool StartArray() { return open() && (skipped_open() || go_on(failed_ || value(Kind::Array))); }
    bool Key(const char *s, rapidjson::SizeType n, bool);
    bool EndObject(rapidjson::SizeType) { return close() && (skipped_close() || go_on(failed_ || end_object())); }
    bool EndArray(rapidjson::SizeType) { return close() && (skipped_close() || go_on(failed_ || end_array())); }

    // For a salvage: the top-level damage member is passed over and an
    // empty children array makes an empty leaf; *set_aside counts both.
    void set_lenient(int *set_aside) { set_aside_ = set_aside; }

    // The text the parse reads (and spoils), for the line ends of a file
    // name, which are the only ones a string the builder accepts can hold.
    void set_text(char *text) { text_ = text; }
    // The stream the parse reads, to see the text of a number just read.
    void set_stream(const rapidjson::InsituStringStream *stream) { stream_ = stream; }
    bool failed() const { return failed_; }
    // The parse stopped at an object or array past kNRJsonMostNesting.
    bool too_deep() const { return too_deep_; }
    // Just past the last string read when it was a member name, else NULL.
    const char *after_key() const { return after_key_; }
    // The refusal: the fault's place and words, or the damage member's.
    std::string message() const {
        return damage_member_ ? std::string("/damage: ") + kDamageRefusal : error_;
    }

private:
    bool value(Kind kind, int64_t number = 0, std::string_view text = {});
    bool atom_value(Frame &f, Kind kind, int64_t number, std::string_view text);
    bool document_value(Frame &f, Kind kind, int64_t number, std::string_view text);
    bool start_atom(int32_t depth, int64_t index);
    bool utf8(std::string_view text);
    bool capture(Kind kind, std::string_view text);
    bool leaf_bytes(Frame &f);

    bool fail(const std::string &what) { return fail_at(pointer(), what); }
    bool fail_at(const std::string &where, const std::string &what) {
        error_ = where.empty() ? what : where + ": " + what;
        failed_ = true;
        return false;
    }
    Frame *parent_atom() {
        return stack_.size() >= 3 && stack_[stack_.size() - 3].kind == Open::Atom ? &stack_[stack_.size() - 3]
                                                                                : nullptr;
    }
    bool value_bytes(const NRAtomPlace &place, QTAtomType type, const dict::JValue &value, std::string_view data,
                     bool has_data, bool *partial,
                     std::string *bytes, bool *done, std::string *error);
    bool check_deferred(const Frame &parent);
    // A callback's answer to the parser: go on unless the document is
    // refused and its damage member already found (open() bounds the
    // nesting either way).
    bool go_on(bool ok) const { return ok || (failed_ && !damage_member_); }
    // The value of a member passed over (skip_ > 0 while inside it).
    bool skipped_scalar() {
        if (skip_ == 0) return false;
        if (skip_ == 1) skip_ = 0;
        return true;
    }
    bool skipped_open() {
        if (skip_ == 0) return false;
        ++skip_;
        return true;
    }
    bool skipped_close() {
        if (skip_ == 0) return false;
        if (--skip_ == 1) skip_ = 0;
        return true;
    }
    // Every object and array opens here, whether it is built, captured or
    // passed over, so the parser's recursion never goes past the limit.
    bool open() {
        if (++depth_ <= kNRJsonMostNesting) return true;
        too_deep_ = true;
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool end_object();
    bool end_array();
    bool wrong(Kind kind, const char *wanted) { return fail(std::string(wanted) + ", not " + kind_name(kind)); }
    bool integer(Kind kind, int64_t v, int64_t lo, int64_t hi, const char *wanted, int64_t *out);
    bool hex(std::string_view text, std::string *into);
    bool hex_to_output(std::string_view text);
    bool reserve(size_t n);
    void put32(size_t at, uint32_t v) {
        unsigned char *p = reinterpret_cast<unsigned char *>(*handle_) + at;
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }
    void put16(size_t at, uint16_t v) {
        unsigned char *p = reinterpret_cast<unsigned char *>(*handle_) + at;
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }
    bool append(const void *bytes, size_t n) {
        if (!reserve(n)) return false;
        if (n != 0) std::memcpy(*handle_ + pos_, bytes, n);
        pos_ += n;
        return true;
    }
    std::string pointer() const;

    Handle handle_ = nullptr;
    size_t capacity_ = 0;
    size_t pos_ = 0;
    int64_t max_size_;
    std::vector<Frame> stack_;
    Member key_ = kNone;
    std::string unknown_key_;
    bool had_document_ = false;
    std::string error_;
    bool failed_ = false;
    int depth_ = 0;               // objects and arrays open in the text
    bool too_deep_ = false;       // depth_ passed kNRJsonMostNesting
    bool damage_member_ = false;  // the document has a top-level "damage"
    int *set_aside_ = nullptr;    // lenient (see set_lenient) when not NULL
    int skip_ = 0;                // 1: the next value is passed over; more: nested inside it
    char *text_ = nullptr;
    const char *after_key_ = nullptr;
    const rapidjson::InsituStringStream *stream_ = nullptr;
    // A "value" being read: the arrays and objects open in it, and the
    // name of the member that comes next.
    std::vector<dict::JValue *> capture_;
    std::string capture_key_;
    // Closes an array or object inside a captured value; false when none
    // is being captured.
    bool end_captured() {
        if (capture_.empty()) return false;
        capture_.pop_back();
        if (capture_.empty()) key_ = kNone;
        return true;
    }
    std::string number_;          // the text of the number just read
    std::string pointer_tail_;    // a place inside a value, for its faults
    int32_t family_ = kNRFamilyUnknown;

    // Whether the number just read was written without a fraction or an
    // exponent (a whole number past 64 bits, which the parser hands over as
    // a double). Numbers are not decoded in place, so their text is as it
    // was; the stream stands at the number's first byte or just past its
    // last (the parser reads through a copy of it), so the number is the run
    // of number bytes that touches the stream's place.
    static bool number_byte(char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    }
    bool plain_integer() const {
        if (stream_ == nullptr || text_ == nullptr) return false;
        const char *first = stream_->src_;
        const char *end = stream_->src_;
        while (first > text_ && number_byte(first[-1])) --first;
        while (number_byte(*end)) ++end;
        if (first == end) return false;
        for (const char *p = first; p < end; ++p)
            if (*p == '.' || *p == 'e' || *p == 'E') return false;
        return true;
    }
};

std::string Builder::pointer() const {
    std::string p;
    for (size_t i = 0; i < stack_.size(); ++i) {
        const Frame &f = stack_[i];
        if (f.kind == Open::Atom) {
            p += i > 0 && stack_[i - 1].kind == Open::Children ? "/" + std::to_string(f.index) : "/root";
        } else if (f.kind == Open::Children) {
            p += "/children";
        }
    }
    static const char *const names[] = {"offset", "size", "type", "id", "reserved1", "reserved2",
                                        "children", "data", "slack", "file", "size", "reserved",
                                        "lock_count", "root", "trailing", "damage", "name", "inferred",
                                        "value", "text", "why"};
    if (key_ != kNone) p += std::string("/") + names[key_] + pointer_tail_;
    else if (!unknown_key_.empty()) p += "/" + pointer_token(unknown_key_);
    return p;
}

bool Builder::reserve(size_t n) {
    if (static_cast<int64_t>(pos_ + n) > max_size_) {
        return fail(max_size_ == INT32_MAX ? std::string("the container would reach 2 GiB or more")
                                           : "the container would pass " + std::to_string(max_size_) + " bytes");
    }
    if (pos_ + n <= capacity_) return true;
    size_t grown = capacity_ * 2 < pos_ + n ? pos_ + n : capacity_ * 2;
    if (static_cast<int64_t>(grown) > max_size_) grown = static_cast<size_t>(max_size_);
    SetHandleSize(handle_, static_cast<Size>(grown));
    if (MemError() != noErr) return fail("out of memory for the container");
    capacity_ = grown;
    return true;
}

bool Builder::integer(Kind kind, int64_t v, int64_t lo, int64_t hi, const char *wanted, int64_t *out) {
    if (kind != Kind::Int && kind != Kind::Big) return wrong(kind, wanted);
    if (kind == Kind::Big || v < lo || v > hi) {
        return fail(std::string(wanted) + " from " + std::to_string(lo) + " to " + std::to_string(hi) +
                    ", out of range");
    }
    *out = v;
    return true;
}

// Decodes hex into a string (for bytes that are placed later).
bool Builder::hex(std::string_view text, std::string *into) {
    if (text.size() % 2 != 0) return fail("an odd number of hex digits (" + std::to_string(text.size()) + ")");
    into->resize(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = kHexValue.v[static_cast<unsigned char>(text[i])];
        const int lo = kHexValue.v[static_cast<unsigned char>(text[i + 1])];
        if (hi < 0 || lo < 0) {
            return fail("not a hex digit at character " + std::to_string(hi < 0 ? i + 1 : i + 2) +
                        " of the string");
        }
        (*into)[i / 2] = static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// Decodes hex straight into the container.
bool Builder::hex_to_output(std::string_view text) {
    if (text.size() % 2 != 0) return fail("an odd number of hex digits (" + std::to_string(text.size()) + ")");
    const size_t n = text.size() / 2;
    if (!reserve(n)) return false;
    unsigned char *d = reinterpret_cast<unsigned char *>(*handle_) + pos_;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < n; ++i) {
        const int hi = kHexValue.v[s[2 * i]];
        const int lo = kHexValue.v[s[2 * i + 1]];
        if ((hi | lo) < 0) {
            return fail("not a hex digit at character " + std::to_string(hi < 0 ? 2 * i + 1 : 2 * i + 2) +
                        " of the string");
        }
        d[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    pos_ += n;
    return true;
}

// Every other string is checked against printable ASCII or hex digits;
// the file name alone may hold any text, so its encoding is checked here.
bool Builder::utf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i;
        } else if (const size_t len = utf8_length(p + i, text.size() - i)) {
            i += len;
        } else {
            return fail("not valid UTF-8 at byte " + std::to_string(i + 1) + " of the string");
        }
    }
    // The string was decoded in place, so an escaped line end ("\n") is a
    // line end in the text now; it is blanked, so that the line of a later
    // fault is counted from the text as the parse left it.
    if (text_ != nullptr) {
        char *p = text_ + (text.data() - text_);
        for (size_t i = 0; i < text.size(); ++i)
            if (p[i] == '\n') p[i] = ' ';
    }
    return true;
}

bool Builder::start_atom(int32_t depth, int64_t index) {
    Frame f(Open::Atom);
    f.depth = depth;
    f.index = index;
    f.start = pos_;
    stack_.push_back(std::move(f));
    key_ = kNone;
    if (depth > kQTMaxAtomNesting) {
        return fail(nesting_words());
    }
    if (!reserve(kAtomHeaderSize)) return false;
    pos_ += kAtomHeaderSize;
    return true;
}

// One piece of a "value" that is an array or object.
bool Builder::capture(Kind kind, std::string_view text) {
    dict::JValue *into = capture_.back();
    if (capture_.size() > 8) return fail("a value nests deeper than 8 levels");
    dict::JValue v;
    switch (kind) {
    case Kind::Null: v.kind = dict::JValue::Null; break;
    case Kind::Bool: v.kind = dict::JValue::Bool; v.text = number_; break;
    case Kind::Int:
    case Kind::Big:
    case Kind::Double: v.kind = dict::JValue::Number; v.text = number_; break;
    case Kind::String: v.kind = dict::JValue::String; v.text.assign(text); break;
    case Kind::Object: v.kind = dict::JValue::Object; break;
    case Kind::Array: v.kind = dict::JValue::Array; break;
    }
    if (into->kind == dict::JValue::Object) into->keys.push_back(capture_key_);
    into->items.push_back(std::move(v));
    if (kind == Kind::Object || kind == Kind::Array) capture_.push_back(&into->items.back());
    return true;
}

bool Builder::value(Kind kind, int64_t number, std::string_view text) {
    if (!capture_.empty()) return capture(kind, text);
    if (stack_.empty()) {
        if (kind != Kind::Object) return wrong(kind, "the document must be an object");
        Frame f(Open::Document);
        stack_.push_back(std::move(f));
        had_document_ = true;
        if (!reserve(kAtomContainerHeaderSize)) return false;
        pos_ = kAtomContainerHeaderSize;
        return true;
    }
    Frame &f = stack_.back();
    if (f.kind == Open::Children) {
        const int64_t index = f.children++;
        const int32_t depth = stack_[stack_.size() - 2].depth + 1;
        if (kind != Kind::Object || f.children > 65535) {
            // The fault is the element's: name it in the pointer.
            Frame element(Open::Atom);
            element.index = index;
            stack_.push_back(std::move(element));
            key_ = kNone;
            if (kind != Kind::Object) return wrong(kind, "an atom is an object");
            return fail("an atom holds at most 65535 children");
        }
        return start_atom(depth, index);
    }
    const bool ok = f.kind == Open::Atom ? atom_value(f, kind, number, text) : document_value(f, kind, number, text);
    // A value that opened an object or array keeps its name in the stack.
    if (ok && kind != Kind::Object && kind != Kind::Array) key_ = kNone;
    return ok;
}

bool Builder::atom_value(Frame &f, Kind kind, int64_t number, std::string_view text) {
    int64_t v = 0;
    switch (key_) {
    case kOffset:
    case kSize:
        return integer(kind, number, 0, INT64_MAX, "a whole number (ignored on input)", &v);
    case kType:
        if (kind != Kind::String) return wrong(kind, "a type is a string");
        if (text.size() == 4) {
            uint32_t t = 0;
            for (const unsigned char c : text) {
                if (c < 0x20 || c > 0x7e) {
                    return fail("a four-character type holds printable ASCII only; write other types as "
                                "\"0x\" and 8 hex digits");
                }
                t = t << 8 | c;
            }
            f.type = t;
            if (f.depth == 1 && family_ == kNRFamilyUnknown) family_ = dict::family_of_type(t);
            return true;
        }
        if (text.size() == 10 && text[0] == '0' && text[1] == 'x') {
            uint32_t t = 0;
            for (size_t i = 2; i < 10; ++i) {
                const int d = kHexValue.v[static_cast<unsigned char>(text[i])];
                if (d < 0) return fail("a type \"0x...\" needs 8 hex digits after 0x");
                t = t << 4 | static_cast<uint32_t>(d);
            }
            f.type = t;
            if (f.depth == 1 && family_ == kNRFamilyUnknown) family_ = dict::family_of_type(t);
            return true;
        }
        return fail("a type is 4 printable characters or \"0x\" and 8 hex digits, not a string of " +
                    std::to_string(text.size()) + " bytes");
    case kId:
        if (!integer(kind, number, INT32_MIN, INT32_MAX, "an ID is an integer", &v)) return false;
        f.id = static_cast<QTAtomID>(v);
        return true;
    case kReserved1:
        if (!integer(kind, number, 0, 65535, "reserved1 is an integer", &v)) return false;
        f.reserved1 = static_cast<uint16_t>(v);
        return true;
    case kReserved2:
        if (!integer(kind, number, 0, UINT32_MAX, "reserved2 is an integer", &v)) return false;
        f.reserved2 = static_cast<uint32_t>(v);
        return true;
    case kChildren: {
        if (kind != Kind::Array) return wrong(kind, "children is an array of atoms");
        if (f.seen & (1u << kData)) return fail("an atom has either children or data, not both");
        Frame c(Open::Children);
        c.depth = f.depth;
        stack_.push_back(std::move(c));
        key_ = kNone;
        return true;
    }
    case kData: {
        if (kind != Kind::String) return wrong(kind, "data is a string of hex digits");
        if (f.seen & (1u << kChildren)) return fail("an atom has either children or data, not both");
        f.data_at = pos_;
        const bool ok = hex_to_output(text);
        f.data_size = pos_ - f.data_at;
        return ok;
    }
    case kName:
    case kWhy:
        if (kind != Kind::String) return wrong(kind, key_ == kName ? "name is a string" : "why is a string");
        return true;
    case kInferred:
        if (kind != Kind::Bool) return wrong(kind, "inferred is a boolean");
        return true;
    case kText:
        if (kind != Kind::String) return wrong(kind, "text is a string");
        if (!utf8(text)) return false;
        f.text.assign(text);
        return true;
    case kValue:
        f.value = dict::JValue{};
        switch (kind) {
        case Kind::Object:
        case Kind::Array:
            f.value.kind = kind == Kind::Object ? dict::JValue::Object : dict::JValue::Array;
            capture_.push_back(&f.value);
            return true;
        case Kind::String: f.value.kind = dict::JValue::String; f.value.text.assign(text); return true;
        case Kind::Null: f.value.kind = dict::JValue::Null; return true;
        case Kind::Bool: f.value.kind = dict::JValue::Bool; f.value.text = number_; return true;
        default: f.value.kind = dict::JValue::Number; f.value.text = number_; return true;
        }
    case kSlack:
        if (kind != Kind::String) return wrong(kind, "slack is a string of hex digits");
        return hex(text, &f.tail);
    default:
        return fail("unknown member");
    }
}

bool Builder::document_value(Frame &f, Kind kind, int64_t number, std::string_view text) {
    int64_t v = 0;
    switch (key_) {
    case kFile:
        if (kind != Kind::String) return wrong(kind, "file is a string");
        return utf8(text);
    case kDocSize:
        return integer(kind, number, 0, INT64_MAX, "a whole number (ignored on input)", &v);
    case kReserved: {
        if (kind != Kind::String) return wrong(kind, "reserved is a string of hex digits");
        std::string bytes;
        if (!hex(text, &bytes)) return false;
        if (bytes.size() != sizeof f.reserved) return fail("reserved holds exactly 10 bytes (20 hex digits)");
        std::memcpy(f.reserved, bytes.data(), sizeof f.reserved);
        return true;
    }
    case kLockCount:
        if (!integer(kind, number, 0, 65535, "lock_count is an integer", &v)) return false;
        f.lock_count = static_cast<uint16_t>(v);
        return true;
    case kRoot:
        if (kind != Kind::Object) return wrong(kind, "the root is an atom object");
        return start_atom(0, 0);
    case kTrailing:
        if (kind != Kind::String) return wrong(kind, "trailing is a string of hex digits");
        return hex(text, &f.tail);
    case kDamage:
        return fail(kDamageRefusal);
    default:
        return fail("unknown member");
    }
}

bool Builder::Key(const char *s, rapidjson::SizeType n, bool) {
    const std::string_view k(s, n);
    after_key_ = s + n + 1;
    if (skip_ > 0) return true;
    if (depth_ == 1 && k == "damage" && set_aside_ != nullptr && !failed_) {
        ++*set_aside_;
        skip_ = 1;
        key_ = kNone;
        return true;
    }
    if (depth_ == 1 && k == "damage") damage_member_ = true;
    if (failed_) return !damage_member_;
    if (!capture_.empty()) {
        capture_key_.assign(k);
        return true;
    }
    Frame &f = stack_.back();
    const Member m = f.kind == Open::Atom ? atom_member(k) : document_member(k);
    unknown_key_.clear();
    if (m == kNone) {
        key_ = kNone;
        unknown_key_ = std::string(k);
        if (unknown_key_.empty()) unknown_key_ = " ";
        return go_on(fail(std::string("unknown member; ") +
                          (f.kind == Open::Atom
                               ? "an atom has offset, size, type, id, reserved1, reserved2, children, data, name, "
                                 "inferred, value, unit, text, why and slack"
                               : "the document has file, size, reserved, lock_count, root and trailing")));
    }
    key_ = m;
    if (f.seen & (1u << m)) return go_on(fail("the member is given twice"));
    f.seen |= 1u << m;
    // A value's unit is said for people; the reader passes it over.
    if (m == kUnit) {
        skip_ = 1;
        key_ = kNone;
    }
    return true;
}

bool Builder::end_array() {
    if (end_captured()) return true;
    Frame &c = stack_.back();
    const uint32_t count = c.children;
    if (count == 0 && set_aside_ != nullptr) {
        ++*set_aside_;
        stack_.pop_back();
        stack_.back().children = 0;
        key_ = kNone;
        return true;
    }
    if (count == 0) {
        key_ = kChildren;
        stack_.pop_back();
        return fail("an empty children array; an atom without children is written with \"data\": \"\"");
    }
    stack_.pop_back();
    stack_.back().children = count;
    key_ = kNone;
    return true;
}

// Encodes a leaf's "value" at its place; *done when a value that only sums
// its bytes up stands beside its data, and nothing more is to be checked.
// False with *error (and pointer_tail_ for a place inside the value).
// With data, a record's value that names only some fields changes those
// and keeps the others' bytes from the data (*partial).
bool Builder::value_bytes(const NRAtomPlace &place, QTAtomType type, const dict::JValue &value, std::string_view data,
                          bool has_data, bool *partial,
                          std::string *bytes, bool *done, std::string *error) {
    *done = false;
    pointer_tail_.clear();
    const dict::Row *row = place.depth > 0 ? dict::find(place, type) : nullptr;
    if (row == nullptr) {
        *error = "the dictionary does not know atom '" + type_text(type) +
                 "' here, so its value cannot be read; give data or text";
        return false;
    }
    // A value that only sums its bytes up (an image) stands beside them.
    if (!dict::row_exact(*row)) {
        *done = true;
        if (has_data) return true;
        *error = std::string("the value of ") + dict::row_name(*row) + " does not hold all its bytes; give data";
        return false;
    }
    std::string where;
    if (!dict::encode_json(*row, value, bytes, &where, error, has_data ? data : std::string_view(), partial)) {
        pointer_tail_ = where;
        if (const std::string gap = dict::selector_gap(place, type); !gap.empty()) {
            pointer_tail_.clear();
            *error = gap + "; give data";
        }
        return false;
    }
    return true;
}

// The bytes a leaf gives as "value" or "text": written when it gives no
// "data", else checked against the data.
bool Builder::leaf_bytes(Frame &f) {
    const bool has_value = f.seen & (1u << kValue), has_text = f.seen & (1u << kText),
               has_data = f.seen & (1u << kData);
    const auto *written = reinterpret_cast<const unsigned char *>(*handle_);
    std::string bytes;
    if (has_value) {
        key_ = kValue;
        NRAtomPlace place{family_, 0, f.depth, 0, f.id};
        Frame *parent = parent_atom();
        if (parent != nullptr) place.parent = parent->type;
        // A wired action's parameter is read with the action's number, a
        // tween's data with the tween's type.
        QTAtomType which = 0;
        if (parent != nullptr && dict::selected(parent->type, f.type, &which)) {
            if (!parent->has_selector) {
                if (!has_data) {
                    const std::string w = "'" + type_text(which) + "'";
                    return fail("this value is read with the " + w + " beside it, which does not come before it; "
                                "give data, or put " + w + " first");
                }
                // The frame is done with its value and text: they move.
                parent->deferred.push_back(Frame::Deferred{f.type, f.id, f.data_at, f.data_size, std::move(f.value),
                                                           has_text, std::move(f.text), pointer()});
                return true;
            }
            place.selector = parent->selector;
        }
        bool done = false, partial = false;
        std::string error;
        const std::string_view data(reinterpret_cast<const char *>(written) + f.data_at, has_data ? f.data_size : 0);
        if (!value_bytes(place, f.type, f.value, data, has_data, &partial, &bytes, &done, &error)) return fail(error);
        if (done) return true;
        if (partial) {
            // The edit lands on the data already written (a record keeps its size).
            std::memcpy(*handle_ + f.data_at, bytes.data(), bytes.size());
            written = reinterpret_cast<const unsigned char *>(*handle_);
        }
        if (has_text && bytes != f.text) {
            key_ = kText;
            return fail("the text and the value disagree");
        }
    } else if (has_text) {
        key_ = kText;
        bytes = f.text;
    } else {
        return true;
    }
    if (has_data) {
        if (bytes.size() != f.data_size || std::memcmp(bytes.data(), written + f.data_at, bytes.size()) != 0) {
            std::string hex;
            for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
                hex.push_back(kHexDigits[static_cast<unsigned char>(bytes[i]) >> 4]);
                hex.push_back(kHexDigits[static_cast<unsigned char>(bytes[i]) & 15]);
            }
            if (bytes.size() > 32) hex += "...";
            return fail(std::string(key_ == kValue ? "the value" : "the text") + " disagrees with data: it gives \"" +
                        hex + "\"");
        }
        return true;
    }
    return append(bytes.data(), bytes.size());
}

// The children that came before their parent's selector, now that it is
// known: each value must give the bytes its data gave.
bool Builder::check_deferred(const Frame &parent) {
    const auto *written = reinterpret_cast<const unsigned char *>(*handle_);
    for (const Frame::Deferred &d : parent.deferred) {
        const NRAtomPlace place{family_, parent.type, parent.depth + 1, parent.selector, d.id};
        std::string bytes;
        bool done = false, partial = false;
        std::string error;
        const std::string_view data(reinterpret_cast<const char *>(written) + d.data_at, d.data_size);
        if (!value_bytes(place, d.type, d.value, data, true, &partial, &bytes, &done, &error))
            return fail_at(d.where + pointer_tail_, error);
        if (done) continue;
        if (partial) std::memcpy(*handle_ + d.data_at, bytes.data(), bytes.size());
        if (d.has_text && bytes != d.text) return fail_at(d.where.substr(0, d.where.rfind('/')) + "/text", "the text and the value disagree");
        if (bytes.size() != d.data_size || std::memcmp(bytes.data(), written + d.data_at, bytes.size()) != 0)
            return fail_at(d.where, "the value disagrees with data (read with the selector that comes after it)");
    }
    return true;
}

bool Builder::end_object() {
    if (end_captured()) return true;
    Frame &f = stack_.back();
    key_ = kNone;
    if (f.kind == Open::Atom) {
        if (!(f.seen & (1u << kType))) return fail("the atom has no type");
        if (!(f.seen & (1u << kId))) return fail("the atom has no id");
        const uint32_t bytes_given = (1u << kData) | (1u << kValue) | (1u << kText);
        if (!(f.seen & (1u << kChildren)) && !(f.seen & bytes_given)) {
            return fail("the atom has neither children nor data");
        }
        if ((f.seen & (1u << kChildren)) && (f.seen & ((1u << kValue) | (1u << kText)))) {
            key_ = f.seen & (1u << kValue) ? kValue : kText;
            return fail("an atom with children has no value or text");
        }
        if (!leaf_bytes(f)) return false;
        key_ = kNone;
        Frame *parent = parent_atom();
        if (parent != nullptr && !parent->has_selector && !(f.seen & (1u << kChildren)) &&
            dict::selector_leaf(parent->type, f.type, f.id,
                                reinterpret_cast<const unsigned char *>(*handle_) + f.start + kAtomHeaderSize,
                                pos_ - f.start - kAtomHeaderSize, &parent->selector))
            parent->has_selector = true;
        if (!f.deferred.empty() && !check_deferred(f)) return false;
        if ((f.seen & (1u << kSlack)) && !(f.seen & (1u << kChildren))) {
            key_ = kSlack;
            return fail("only an atom with children has slack");
        }
        if (!append(f.tail.data(), f.tail.size())) return false;
        const uint64_t size = pos_ - f.start;
        put32(f.start, static_cast<uint32_t>(size));
        put32(f.start + 4, f.type);
        put32(f.start + 8, static_cast<uint32_t>(f.id));
        put16(f.start + 12, f.reserved1);
        put16(f.start + 14, static_cast<uint16_t>(f.children));
        put32(f.start + 16, f.reserved2);
        stack_.pop_back();
        return true;
    }
    // The document.
    if (!(f.seen & (1u << kRoot))) {
        key_ = kRoot;
        return fail("missing: the document has no root atom");
    }
    if (!append(f.tail.data(), f.tail.size())) return false;
    std::memcpy(*handle_, f.reserved, sizeof f.reserved);
    put16(10, f.lock_count);
    stack_.pop_back();
    return true;
}

}  // namespace

namespace {

int write_members(Sink &out, QTAtomContainer container, int indent, int32_t family = kNRFamilyUnknown,
                  bool values = false) {
    NRContainerLayout layout{};
    nr_container_layout(container, &layout);
    // ",\n" and the members' indent, before each member.
    std::string next = ",\n";
    put_spaces(next, indent);
    std::string &b = out.buffer();
    b += next + "\"size\": ";
    put_int(b, layout.size);
    bool reserved = false;
    for (const unsigned char c : layout.reserved) reserved = reserved || c != 0;
    if (reserved) {
        b += next + "\"reserved\": ";
        put_hex_string(out, layout.reserved, sizeof layout.reserved);
    }
    if (layout.lock_count != 0) {
        out.buffer() += next + "\"lock_count\": ";
        put_int(out.buffer(), layout.lock_count);
    }
    AtomWriter w{out, 0, indent, 0};
    w.family = nr_container_family(container, family);
    w.values_only = values;
    int status = 0;
    if (layout.root_size != 0 && layout.header_present == kAtomContainerHeaderSize) {
        out.buffer() += next + "\"root\": ";
        status = write_atom_tree(w, container, kParentAtomIsContainer, true);
        if (!w.damaged && layout.trailing_size > 0) {
            out.buffer() += next + "\"trailing\": ";
            put_hex_string(out, reinterpret_cast<const unsigned char *>(*container) + layout.trailing_offset,
                           static_cast<size_t>(layout.trailing_size));
        }
    } else {
        // No whole root: the walk finds the damage and prints nothing.
        status = write_atom_tree(w, container, kParentAtomIsContainer, true);
        if (!w.damaged) {
            w.damaged = true;
            w.damage.kind = kNRDamageNoRoot;
            w.damage.offset = layout.header_present;
            w.damage.status = invalidAtomErr;
            status = invalidAtomErr;
        }
    }
    if (w.damaged) {
        std::string &d = out.buffer();
        d += next + "\"damage\": {\"offset\": ";
        put_int(d, damage_offset(w.damage, layout));
        d += ", \"what\": ";
        const std::string words = damage_words(w.damage, layout);
        json_string_into(d, words.data(), words.size());
        d.push_back('}');
    }
    out.maybe_flush();
    return status;
}

int write_document(Sink &out, QTAtomContainer container, const char *file_label, bool values = false) {
    std::string &b = out.buffer();
    b += "{\n  \"file\": ";
    const char *label = file_label != nullptr ? file_label : "";
    json_string_into(b, label, std::strlen(label));
    const int status = write_members(out, container, 2, kNRFamilyUnknown, values);
    out.buffer() += "\n}\n";
    out.maybe_flush();
    return status;
}

int write_atom(Sink &out, QTAtomContainer container, QTAtom atom, int32_t depth, int indent) {
    AtomWriter w{out, depth, indent, indent};
    w.family = nr_document_family(container);
    return write_atom_tree(w, container, atom, false);
}

}  // namespace

namespace {

// Strings are decoded in place (RapidJSON's in-situ mode), so the parser
// copies nothing and needs no stack of its own; the text is spoilt.
// The parser recurses once per open object or array; the handler refuses
// the one past kNRJsonMostNesting, so the recursion is bounded whatever the
// text (a member passed over included).
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag;

bool inside_a_string(rapidjson::ParseErrorCode code) {
    switch (code) {
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorStringInvalidEncoding: return true;
    default: return false;
    }
}

// "line L, column C" (1-based, the column in bytes) of a fault at `offset`,
// counted in the text as the in-place parse left it: outside strings it is
// as it was, and the strings before the fault hold no line end (the builder
// refuses or blanks every one that could). A fault inside a string comes
// after that string's decoded part, which ends at `decoded_end` and may
// hold escaped line ends; the string holds no raw one, so its line is the
// line of its opening quote. After a member name (`after_key`, whose text
// holds no quote) that quote is the first one on; else it is the last one
// before the decoded part ends.
std::string place(const char *text, size_t offset, bool in_string, const char *after_key,
                  const char *decoded_end) {
    const char *const fault = text + offset;
    size_t counted = offset;
    const void *quote = nullptr;
    if (in_string && after_key != nullptr && after_key >= text && after_key <= fault)
        quote = std::memchr(after_key, '"', static_cast<size_t>(fault - after_key));
    else if (in_string && decoded_end != nullptr && decoded_end > text && decoded_end <= fault)
        quote = memrchr(text, '"', static_cast<size_t>(decoded_end - text));
    if (quote != nullptr) counted = static_cast<size_t>(static_cast<const char *>(quote) - text);
    size_t line = 1;
    size_t line_start = 0;
    for (const char *p = text, *end = text + counted; p < end;) {
        const auto *at = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (at == nullptr) break;
        ++line;
        p = at + 1;
        line_start = static_cast<size_t>(p - text);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// Parses the NUL-terminated `text` (text[length] == 0) in place. Returns 0,
// or -1 with *error worded whole from what the parse saw: the text is
// spoilt either way, and never read again.
int parse_in_place(char *text, size_t length, QTAtomContainer *container, int64_t max_size, std::string *error,
                   int *set_aside = nullptr) {
    Builder builder(length, max_size);
    builder.set_lenient(set_aside);
    if (!builder.ok()) {
        *error = "out of memory for the container";
        return -1;
    }
    // A UTF-8 byte-order mark is no JSON; it is read as white space, so
    // that columns still count the bytes of the file.
    if (length >= 3 && std::memcmp(text, "\xef\xbb\xbf", 3) == 0) std::memset(text, ' ', 3);
    builder.set_text(text);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(text);
    builder.set_stream(&stream);
    const rapidjson::ParseResult r = reader.Parse<kParseFlags>(stream, builder);
    if (builder.failed()) {
        *error = builder.message();
        return -1;
    }
    if (builder.too_deep()) {
        // The parser stands just past the bracket that went too deep.
        const size_t at = r.Offset() > 0 ? r.Offset() - 1 : 0;
        *error = place(text, at, false, nullptr, nullptr) + ": " + nr::json_nesting_words();
        return -1;
    }
    rapidjson::ParseErrorCode code = r.Code();
    size_t offset = r.Offset();
    // The stream ends at the first NUL; one before the end is no JSON.
    if (!r.IsError() && stream.Tell() != length) {
        offset = stream.Tell();
        code = rapidjson::kParseErrorDocumentRootNotSingular;
    }
    if (code != rapidjson::kParseErrorNone) {
        if (offset > length) offset = length;
        // The parser's words for a raw control byte name an escape; the
        // text at the fault is as it was (decoding writes only behind it).
        const auto at = static_cast<unsigned char>(text[offset]);
        std::string words = rapidjson::GetParseError_En(code);
        if (at != 0 && at < 0x20) {
            char hex[3] = {kHexDigits[at >> 4], kHexDigits[at & 15], 0};
            if (code == rapidjson::kParseErrorStringEscapeInvalid)
                words = std::string("control byte 0x") + hex + " in a string; write it escaped (\\u00" + hex + ")";
            else if (!inside_a_string(code))
                words = std::string("control byte 0x") + hex +
                        " outside a string; JSON's white space is space, tab, line feed and carriage return";
        }
        *error = place(text, offset, inside_a_string(code), builder.after_key(), stream.dst_) +
                 ": malformed JSON: " + words;
        return -1;
    }
    *container = builder.take();
    return 0;
}

// The reader for a text that stays the caller's: the parse spoils a copy.
int read_copy(const char *text, size_t length, QTAtomContainer *container, std::string *error,
              int64_t max_size) {
    if (container != nullptr) *container = nullptr;
    std::string ignored;
    if (error == nullptr) error = &ignored;
    error->clear();
    if (container == nullptr || (text == nullptr && length != 0)) {
        *error = "no document";
        return -1;
    }
    if (text == nullptr) text = "";
    std::string copy(length + kJsonPadding, '\0');
    std::memcpy(copy.data(), text, length);
    return parse_in_place(copy.data(), length, container, max_size, error);
}

}  // namespace

// ---- shared inside the library ---------------------------------------------

void put_json_string(std::string &b, const char *s, size_t n) { json_string_into(b, s, n); }

void put_json_type(std::string &b, QTAtomType type) { json_type_into(b, type); }

void put_json_type_plain(std::string &b, QTAtomType type) { json_type_plain(b, type); }

int json_read(const char *text, size_t length, QTAtomContainer *container, std::string *error,
              int64_t max_size) {
    return read_copy(text, length, container, error, max_size);
}

int json_read_in_place(char *text, size_t length, QTAtomContainer *container, std::string *error, int *set_aside) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    error->clear();
    if (container == nullptr) return -1;
    *container = nullptr;
    if (text == nullptr || text[length] != '\0') {
        *error = "no document";
        return -1;
    }
    return parse_in_place(text, length, container, INT32_MAX, error, set_aside);
}

}  // namespace nr

// ---- the C interface ----------------------------------------------------------

namespace {

// Hands a writer's failure on as its (positive) errno value.
int sink_result(nr::Sink &sink, int status) {
    if (!sink.flush()) return sink.error();
    return status;
}

}  // namespace

extern "C" {

int nr_json_write_document(QTAtomContainer container, const char *label, const NRWriter *out) {
    if (out == nullptr) return paramErr;
    nr::Sink sink(out);
    return sink_result(sink, nr::write_document(sink, container, label));
}

int nr_json_write_document_as(QTAtomContainer container, const char *label, int32_t form, const NRWriter *out) {
    if (out == nullptr || (form != kNRJsonLossless && form != kNRJsonValues)) return paramErr;
    nr::Sink sink(out);
    return sink_result(sink, nr::write_document(sink, container, label, form == kNRJsonValues));
}

int nr_json_write_members(QTAtomContainer container, int32_t indent, const NRWriter *out) {
    if (out == nullptr) return paramErr;
    nr::Sink sink(out);
    return sink_result(sink, nr::write_members(sink, container, indent));
}

int nr_json_write_members_in_family(QTAtomContainer container, int32_t family, int32_t indent,
                                    const NRWriter *out) {
    if (out == nullptr) return paramErr;
    nr::Sink sink(out);
    return sink_result(sink, nr::write_members(sink, container, indent, family));
}

int nr_json_write_atom(QTAtomContainer container, QTAtom atom, int32_t depth, int32_t indent,
                       const NRWriter *out) {
    if (out == nullptr) return paramErr;
    nr::Sink sink(out);
    return sink_result(sink, nr::write_atom(sink, container, atom, depth, indent));
}

int nr_json_read(const char *text, size_t length, QTAtomContainer *container, char **reason) {
    return nr_json_read_limited(text, length, container, INT32_MAX, reason);
}

int nr_json_read_limited(const char *text, size_t length, QTAtomContainer *container,
                         int64_t max_size, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    std::string error;
    if (nr::json_read(text, length, container, &error, max_size) == 0) return 0;
    nr::set_reason(reason, error);
    return -1;
}

int nr_is_utf8(const char *text, size_t length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        const size_t len = p[i] < 0x80 ? 1 : nr::utf8_length(p + i, length - i);
        if (len == 0) return 0;
        i += len;
    }
    return 1;
}

char *nr_json_string(const char *text, size_t length) {
    std::string b;
    nr::put_json_string(b, text != nullptr ? text : "", text != nullptr ? length : 0);
    return nr::dup(b);
}

char *nr_json_type(QTAtomType type) {
    std::string b;
    nr::put_json_type(b, type);
    return nr::dup(b);
}

}  // extern "C"
