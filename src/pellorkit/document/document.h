// document.h - what the library's document files share inside the library
// (never installed): the buffered writer over an NRWriter, the text forms
// of types and paths, the words for damage, and the hand-over of a reason.
#ifndef PELLORKIT_DOCUMENT_H
#define PELLORKIT_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace nr {

// Length of the valid UTF-8 sequence at p (n bytes left, at least 1), or 0
// (json.cpp).
size_t utf8_length(const unsigned char *p, size_t n);

// Text gathered in large pieces and handed to an NRWriter. After the
// writer's first failure (error()), later text is dropped.
class Sink {
public:
    explicit Sink(const NRWriter *writer) : writer_(writer) { buf_.reserve(kChunk + 4096); }
    ~Sink() { flush(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void put(std::string_view s) {
        buf_.append(s.data(), s.size());
        maybe_flush();
    }
    void put(char c) {
        buf_.push_back(c);
        maybe_flush();
    }
    // The buffer itself, for printers that format in place; call
    // maybe_flush() after appending.
    std::string &buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kChunk) flush();
    }
    // Hands everything gathered to the writer; false once it has failed.
    bool flush();
    int error() const { return error_; }

private:
    static constexpr size_t kChunk = 256 * 1024;
    const NRWriter *writer_;
    int error_ = 0;
    std::string buf_;
};

// Opens a file or stream to be read whole: *ref for FSRead, whether it is
// a stream, and a file's length (0 for a stream). On failure (of the open,
// or of a file's length) nothing stays open and the status says why.
OSErr open_whole(const char *path, int16_t *ref, bool *stream, int32_t *known);
// A new malloc() copy of the text (NULL when memory is short).
char *dup(std::string_view text);
// Stores a copy of the text in *reason unless reason is NULL.
void set_reason(char **reason, std::string_view text);
// Hands a value's bytes to a C caller: *bytes a new malloc() block (NULL and
// *size 0 for no bytes). Returns 0, or memFullErr with *reason.
int give_bytes(std::string_view value, void **bytes, int32_t *size, char **reason);

// JSON pieces: a string literal of arbitrary bytes, and a type in the
// document's form ("sprt", or "0x00000001"), both quoted.
void put_json_string(std::string &b, const char *s, size_t n);
void put_json_type(std::string &b, QTAtomType type);
// The same type unquoted.
void put_json_type_plain(std::string &b, QTAtomType type);

// Whether a type is what every atom of the format's files has: four
// printable ASCII characters, or a number from 1 to 65535 (the sprite
// properties' types).
inline bool type_is_printable(QTAtomType type) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t c = (type >> shift) & 0xff;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}
inline bool type_is_number(QTAtomType type) { return type >= 1 && type <= 0xffff; }

// A type as paths write it, a step with its ID, a path of steps.
std::string type_text(QTAtomType type);
std::string step_text(QTAtomType type, QTAtomID id, bool with_id);
std::string path_text(const NRPathStep *steps, int32_t count);

// The words for a damage record (no "at byte N: "), given the container's
// layout.
std::string damage_words(const NRWalkDamage &d, const NRContainerLayout &layout);
// Where a damage record lies in the file: its offset, or 0 for a file that
// ends inside the 12-byte container header.
int64_t damage_offset(const NRWalkDamage &d, const NRContainerLayout &layout);
// "at byte N: " and the words of the container's first damage; empty for a
// sound container. *status (unless NULL) gets 0 or the damage's status.
std::string first_damage_words(QTAtomContainer container, int *status);

// The words of a check's findings, once for nr_check_document() and
// nr_check_container(): "N bytes" with its plural, the slack after a
// parent's last child, the bytes after the root, and each line that one
// damage record gives, handed to `line` (offset, words) in order; a nonzero
// result of `line` stops them and is returned.
std::string bytes_word(int64_t n);
std::string slack_words(const NRAtomInfo &atom);
std::string trailing_words(const NRContainerLayout &layout);
using DamageLine = std::function<int(int64_t offset, const std::string &words)>;
int damage_lines(QTAtomContainer container, const NRWalkDamage &damage, const DamageLine &line);

// The JSON reader over a text that it spoils: the kJsonPadding bytes from
// text[length] on must be NULs. Returns 0, or -1 with *error (unless NULL)
// saying where the document is wrong; nothing reads the text again.
// json_read() leaves the text as it was (it parses a copy).
constexpr size_t kJsonPadding = 16;
// With `set_aside` (not NULL) the reading is a salvage's: a top-level
// damage member is passed over and an empty children array makes an empty
// leaf, each adding one to *set_aside.
int json_read_in_place(char *text, size_t length, QTAtomContainer *container, std::string *error,
                       int *set_aside = nullptr);
int json_read(const char *text, size_t length, QTAtomContainer *container, std::string *error,
              int64_t max_size);

// Why atoms are not made deeper than the walk reads them, in the words of
// every refusal (the JSON reader, edits, paths).
inline std::string nesting_words() {
    return "atoms nest deeper than " + std::to_string(kQTMaxAtomNesting) + " levels";
}

// The refusal of a JSON text nested past kNRJsonMostNesting, in every
// reader's words.
inline std::string json_nesting_words() {
    return "arrays and objects nest deeper than " + std::to_string(kNRJsonMostNesting) + " levels";
}

// A path as it may be printed (control bytes, invalid UTF-8 and the backslash
// escaped: nr_printable_name).
std::string shown_path(const char *path);
// The system's words for a status of the file layer.
std::string os_words(OSErr err);

// Replaces the file at `path` in one step with what `produce` writes (see
// nr_save_file). On failure returns the failed call's status, *step (unless
// NULL) names the step of a plain save it belongs to ("FSpCreate",
// "FSpOpenDF", "FSWrite", "FSClose", or "NativePathNameToFSSpec"), and *why
// says why in the system's words; the old file is as it was.
OSErr replace_file(const char *path, OSType creator, OSType fileType,
                   int (*produce)(void *context, const NRWriter *out), void *context, const char **step,
                   std::string *why);
// replace_file() with the container's bytes and the settings file codes.
OSErr replace_with_container(QTAtomContainer container, const char *path, const char **step,
                             std::string *why);

// Asks the kernel to back a large block with huge pages where it can.
void advise_large_block(void *block, size_t size);

}  // namespace nr

#endif
