// json.h - the lossless JSON form of a container: written from the library's
// walk, read back through the JSON parser into a container with the very
// same bytes. The schema is in docs/settings.schema.json and the README.
#ifndef TESSIK_JSON_H
#define TESSIK_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pellorkit.h"
#include "tessik/common.h"

// Writes the whole document of the container: file (the label as given),
// size, root and, when not zero or empty, the bytes outside the atoms; a
// damaged container gets every atom before the damage and a `damage`
// member. Returns 0, or the damage's status (the document is still whole).
int json_write_document(OutSink &out, QTAtomContainer container, const char *file_label);

// The members of the document that describe the container itself, from
// `size` on (size, reserved, lock_count, root, trailing, damage), each
// after ",\n" and `indent` spaces; the caller writes what comes before and
// closes the object. The movie document uses it for each of its containers.
// Returns 0 or the damage's status.
int json_write_container_members(OutSink &out, QTAtomContainer container, int indent);

// A JSON string of the bytes (escaped; invalid UTF-8 becomes U+FFFD), and a
// four-character type in the schema's form ("sprt", or "0x00000001").
void json_put_string(std::string &buffer, const char *text, size_t length);
void json_put_type(std::string &buffer, uint32_t type);

// Writes one atom and its subtree as an atom object of the schema, its
// first line indented by `indent` spaces (nested lines deeper). Returns 0 or
// the damage's status.
int json_write_atom(OutSink &out, QTAtomContainer container, QTAtom atom, int32_t depth,
                    int indent);

// Builds a new container from a document. Everything is checked before the
// container is made: on failure *container stays NULL and *error holds one
// line naming where in the document the fault is (a JSON pointer, or a line
// and column for malformed JSON). Returns 0 or -1.
int json_read_document(const char *text, size_t length, QTAtomContainer *container,
                       std::string *error);

// NULs the in-place parse needs after a text (its vector scans read whole
// 16-byte blocks).
constexpr size_t kJsonPadding = 16;

// The same over a text that may be spoilt: the kJsonPadding bytes from
// text[length] on must be NULs, and the text is decoded in place, without a
// copy. On failure the text is no
// longer the document: run json_read_document on the document as it was
// for the message. Returns 0 or -1.
int json_read_document_in_place(char *text, size_t length, QTAtomContainer *container);

// json_read_document with a smaller cap on the container's size (bytes);
// the tests use it to reach the size limit without gigabytes of input.
int json_read_document_capped(const char *text, size_t length, QTAtomContainer *container,
                              std::string *error, int64_t max_size);

// Where and what the first damage of the container is ("at byte N: ..."),
// in the words of the document's `damage` member; empty for a sound one.
std::string json_damage_words(QTAtomContainer container);

// True when the bytes read as a JSON document rather than a container: the
// first byte after optional white space is '{'.
bool json_looks_like_document(const char *bytes, size_t length);

// The input of every mode: a container file or a JSON document, told apart
// by content. On failure *container stays NULL and *error holds the reason a
// user can act on (the operating system's message, or where the document is
// wrong), without the path: the caller names the file. *was_json tells which
// form the input had. Nothing is printed. Returns 0 or -1.
int load_input(const char *path, QTAtomContainer *container, bool *was_json, std::string *error);

#endif
