// edit.cpp - all-or-nothing edits of a container by path: set a leaf's
// value (creating what is missing on the way), remove an atom, and the one
// routine that creates a chain of missing atoms and takes them back when a
// later creation fails. Also the values of the command line (KIND:TEXT)
// turned into bytes.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pellorkit/meaning/dictionary.h"
#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"
#include "pellorkit/document/edit.h"
#include "pellorkit/core/hex.h"

namespace nr {

OSErr create_chain(QTAtomContainer container, QTAtom parent, const NRPathStep *steps, int32_t count,
                   const void *data, int32_t size, void (*before_step)(void *context, int32_t index),
                   void *context, QTAtom *made, int32_t *failed_step) {
    if (made != nullptr) *made = 0;
    if (failed_step != nullptr) *failed_step = -1;
    QTAtom first = 0;
    QTAtom current = parent;
    for (int32_t i = 0; i < count; ++i) {
        if (before_step != nullptr) before_step(context, i);
        const bool leaf = i + 1 == count;
        QTAtom child = 0;
        const OSErr err = QTInsertChild(container, current, steps[i].type, steps[i].has_id ? steps[i].id : 1, 1,
                                        leaf ? size : 0, leaf ? data : nullptr, &child);
        if (err != noErr) {
            // Inserting inside an atom never moves its header: the first
            // atom made still stands where it was made, and removing it
            // takes every later one with it.
            if (first != 0) QTRemoveAtom(container, first);
            if (failed_step != nullptr) *failed_step = i;
            return err;
        }
        if (first == 0) first = child;
        current = child;
    }
    if (made != nullptr) *made = current;
    return noErr;
}

}  // namespace nr

namespace {

std::string quoted_path(const NRAtomPath &path, int32_t count) {
    return count == 0 ? std::string("the root") : "'" + nr::path_text(path.steps, count) + "'";
}

// What a failed edit means for the user: the damage's own words when the
// container is damaged, rather than a status number.
std::string status_words(QTAtomContainer c, OSErr err) {
    if (err == memFullErr) return "out of memory, or the container would reach 2 GiB";
    const std::string damage = nr::first_damage_words(c, nullptr);
    if (!damage.empty()) return "the container is damaged, " + damage + "; run tessik --check";
    return "the library refused the edit (status " + std::to_string(err) + ")";
}

// The most data one atom can hold: a container is at most 2 GiB less one
// byte, headers included, and the smallest that holds a leaf has the
// container's header, the root's and the leaf's.
constexpr int64_t kMostAtomData = INT32_MAX - 12 - 20 - 20;

std::string too_big_words(const char *name, const std::string &how_much) {
    return "'" + nr::shown_path(name) + "' " + how_much + ", more than an atom holds: at most " +
           std::to_string(kMostAtomData) + " bytes (2 GiB less the headers of the container, its root and the atom)";
}

// Reads a whole file for a file: value into a new malloc() block (*bytes,
// NULL when empty) of *size bytes. A regular file too big for an atom is
// refused by its length before anything is read; a stream is read until
// it passes the limit. Returns false with *error.
bool read_file_bytes(const char *name, char **bytes, int64_t *size, std::string *error) {
    *bytes = nullptr;
    *size = 0;
    int16_t ref = -1;
    bool stream = false;
    int32_t known = 0;
    OSErr err = nr::open_whole(name, &ref, &stream, &known);
    if (err == fileTooBigErr || (err == noErr && known > kMostAtomData)) {
        if (err == noErr) FSClose(ref);
        *error = too_big_words(name, err == fileTooBigErr ? "holds 2 GiB or more"
                                                           : "holds " + std::to_string(known) + " bytes");
        return false;
    }
    if (err != noErr) {
        *error = "cannot read '" + nr::shown_path(name) + "': " + nr::os_words(err);
        return false;
    }
    // A file is read at its length and once more, to see its end (it may
    // have grown); a stream grows its block as it goes, never past one byte
    // more than the limit.
    int64_t capacity = stream ? 64 * 1024 : static_cast<int64_t>(known) + 1;
    char *block = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
    int64_t used = 0;
    while (block != nullptr) {
        if (used == capacity) {
            if (used > kMostAtomData) break;
            const int64_t grown = capacity > (kMostAtomData + 1) / 2 ? kMostAtomData + 1 : capacity * 2;
            char *larger = static_cast<char *>(std::realloc(block, static_cast<size_t>(grown)));
            if (larger == nullptr) {
                std::free(block);
                block = nullptr;
                break;
            }
            block = larger;
            capacity = grown;
        }
        int32_t count = static_cast<int32_t>(capacity - used);
        err = FSRead(ref, &count, block + used);
        used += count;
        if (err != noErr) break;
    }
    FSClose(ref);
    if (block == nullptr) {
        *error = "out of memory for '" + nr::shown_path(name) + "'";
        return false;
    }
    if (used > kMostAtomData) {
        std::free(block);
        *error = too_big_words(name, "goes on past the limit");
        return false;
    }
    if (err != eofErr) {
        std::free(block);
        *error = "cannot read '" + nr::shown_path(name) + "': " + nr::os_words(err);
        return false;
    }
    if (used == 0) {
        std::free(block);
        return true;
    }
    *bytes = block;
    *size = used;
    return true;
}

// An integer value of `bits` bits, big-endian: decimal, or hex after "0x",
// either with a leading sign; anything from the signed minimum to the
// unsigned maximum fits, and a value outside is refused naming that range.
bool parse_int_value(std::string_view text, int bits, std::string *bytes, std::string *error) {
    const std::string s(text);
    const bool negative = !s.empty() && s[0] == '-';
    const size_t digits_at = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    const bool hex = s.size() > digits_at + 1 && s[digits_at] == '0' && (s[digits_at + 1] == 'x' || s[digits_at + 1] == 'X');
    const size_t first = digits_at + (hex ? 2 : 0);
    // strtoull would take white space and a second sign; only digits are.
    bool well_formed = first < s.size();
    for (size_t i = first; i < s.size() && well_formed; ++i)
        well_formed = hex ? nr_hex_value(static_cast<unsigned char>(s[i])) >= 0 : s[i] >= '0' && s[i] <= '9';
    if (!well_formed) {
        *error = "'" + s + "' is not an integer: give decimal digits or 0x and hex digits, with a sign if need be";
        return false;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(s.c_str() + first, nullptr, hex ? 16 : 10);
    const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const uint64_t most_negative = uint64_t{1} << (bits - 1);
    const bool fits = errno == 0 && (negative ? magnitude <= most_negative : magnitude <= max);
    if (!fits) {
        const std::string low = bits == 64 ? "-9223372036854775808" : std::to_string(-static_cast<int64_t>(most_negative));
        *error = s + " does not fit in " + std::to_string(bits) + " bits: int" + std::to_string(bits) + " takes " + low +
                 " to " + std::to_string(max);
        return false;
    }
    const uint64_t value = negative ? ~static_cast<uint64_t>(magnitude) + 1 : static_cast<uint64_t>(magnitude);
    for (int shift = bits - 8; shift >= 0; shift -= 8) bytes->push_back(static_cast<char>(value >> shift));
    return true;
}

bool parse_value(std::string_view v, std::string *bytes, std::string *error) {
    const size_t colon = v.find(':');
    const std::string_view kind = colon == std::string_view::npos ? v : v.substr(0, colon);
    const std::string_view text = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
    if (colon == std::string_view::npos) {
        *error = "the value needs a kind: hex:, text:, pstring:, int8:, int16:, int32:, int64:, fixed:, ufixed:, "
                 "bool:, type:, value: or file:";
        return false;
    }
    if (kind == "hex") {
        if (text.size() % 2 != 0) {
            *error = "hex: needs an even number of hex digits";
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            const int hi = nr_hex_value(static_cast<unsigned char>(text[i]));
            const int lo = nr_hex_value(static_cast<unsigned char>(text[i + 1]));
            if (hi < 0 || lo < 0) {
                *error = "hex: character " + std::to_string(i + (hi < 0 ? 1 : 2)) + " is not a hex digit";
                return false;
            }
            bytes->push_back(static_cast<char>(hi * 16 + lo));
        }
        return true;
    }
    if (kind == "text") {
        bytes->assign(text);
        return true;
    }
    if (kind == "fixed" || kind == "ufixed" || kind == "bool" || kind == "pstring") {
        error->clear();
        return nr::dict::encode_simple(kind, text, bytes, error);
    }
    if (kind == "int8") return parse_int_value(text, 8, bytes, error);
    if (kind == "int16") return parse_int_value(text, 16, bytes, error);
    if (kind == "int32") return parse_int_value(text, 32, bytes, error);
    if (kind == "int64") return parse_int_value(text, 64, bytes, error);
    if (kind == "type") {
        QTAtomType type = 0;
        char *why = nullptr;
        const std::string type_text(text);
        if (nr_type_parse(type_text.c_str(), &type, &why) != 0) {
            *error = std::string("type: ") + (why != nullptr ? why : "not a type");
            std::free(why);
            return false;
        }
        for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<char>(type >> shift));
        return true;
    }
    *error = "unknown kind '" + std::string(kind) +
             "'; use hex:, text:, pstring:, int8:, int16:, int32:, int64:, fixed:, ufixed:, bool:, type:, value: or "
             "file:";
    return false;
}

}  // namespace

extern "C" {

int32_t nr_atom_data(QTAtomContainer container, QTAtom atom, const unsigned char **data) {
    if (data != nullptr) *data = nullptr;
    int32_t size = 0;
    Ptr bytes = nullptr;
    // The container call checks the atom against the block and refuses an
    // atom with children.
    if (QTGetAtomDataPtr(container, atom, &size, &bytes) != noErr) return -1;
    if (data != nullptr) *data = reinterpret_cast<const unsigned char *>(bytes);
    return size;
}

int32_t nr_atom_child_count(QTAtomContainer container, QTAtom atom) {
    return QTCountChildrenOfType(container, atom, 0);
}

int nr_edit_set(QTAtomContainer container, const NRAtomPath *path, const void *data, int32_t size,
                char **reason) {
    return nr_edit_set_with(container, path, data, size, kNREditParents, reason);
}

int nr_edit_set_value(QTAtomContainer container, int32_t family, const char *path, const char *value, int32_t flags,
                      char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (path == nullptr || value == nullptr) return paramErr;
    NRAtomPath steps{};
    char *why = nullptr;
    if (nr_path_parse_in(container, family, path, &steps, &why) != 0) {
        nr::set_reason(reason, std::string("bad path: ") + (why != nullptr ? why : ""));
        std::free(why);
        nr_path_dispose(&steps);
        return -1;
    }
    // The dictionary encodes the value for the atom at its place; a leaf
    // that is there already lends a record's fields that the value leaves out.
    NRAtomPlace place{};
    int status = -1;
    void *bytes = nullptr;
    int32_t size = 0;
    if (nr_path_place(container, &steps, &place) != 0) {
        nr::set_reason(reason, "the root takes no value");
    } else {
        place.family = nr_container_family(container, family);
        const unsigned char *old = nullptr;
        int32_t old_size = 0;
        const QTAtom atom = nr_path_resolve(container, &steps, nullptr, nullptr);
        if (atom > 0) old_size = nr_atom_data(container, atom, &old);
        if (old_size < 0) {
            old = nullptr;
            old_size = 0;
        }
        if (nr_encode_leaf_over(&place, steps.steps[steps.count - 1].type, value, old, old_size, &bytes, &size,
                                reason) == 0)
            status = nr_edit_set_with(container, &steps, bytes, size, flags, reason) == 0 ? 0 : -2;
    }
    std::free(bytes);
    nr_path_dispose(&steps);
    return status;
}

int nr_edit_set_with(QTAtomContainer container, const NRAtomPath *path, const void *data, int32_t size,
                     int32_t flags, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (path == nullptr || size < 0 || (data == nullptr && size != 0)) return paramErr;
    if (path->count == 0) {
        nr::set_reason(reason, "the root takes no value; name an atom under it");
        return -1;
    }
    // A path goes from the root, so its last atom lies path->count levels
    // deep, found or made; refused before any work.
    if (path->count > kQTMaxAtomNesting) {
        nr::set_reason(reason, "step " + std::to_string(kQTMaxAtomNesting + 1) + " of the path: " + nr::nesting_words());
        return -1;
    }
    int32_t found = 0;
    QTAtom parent = 0;
    const QTAtom atom = nr_path_resolve(container, path, &found, &parent);
    if (atom > 0) {
        // An existing atom keeps its place and ID.
        const int32_t children = QTCountChildrenOfType(container, atom, 0);
        if (children != 0) {
            nr::set_reason(reason, quoted_path(*path, path->count) + " has " + std::to_string(children) +
                                       " children; only a leaf takes a value");
            return -1;
        }
        const OSErr err = TBSetAtomData(container, atom, size, data);
        if (err != noErr) {
            nr::set_reason(reason, status_words(container, err));
            return -1;
        }
        return 0;
    }
    if ((flags & kNREditParents) == 0 && found + 1 < path->count) {
        nr::set_reason(reason, "no '" + nr::step_text(path->steps[found].type, path->steps[found].id,
                                                       path->steps[found].has_id != 0) +
                                   "' under " + quoted_path(*path, found) + ": only the last atom of a path is made; " +
                                   "give --parents to make " + quoted_path(*path, path->count - 1) + " too");
        return -1;
    }
    int32_t failed = -1;
    const OSErr err = nr::create_chain(container, parent, path->steps + found, path->count - found, data, size,
                                       nullptr, nullptr, nullptr, &failed);
    if (err == noErr) return 0;
    const int32_t at = found + (failed < 0 ? 0 : failed);
    if (err == notLeafAtomErr)
        nr::set_reason(reason, quoted_path(*path, at) + " holds data, so it cannot take children");
    else if (err == paramErr)
        nr::set_reason(reason, quoted_path(*path, at) + " already has 65535 children");
    else
        nr::set_reason(reason, status_words(container, err));
    return -1;
}

int nr_edit_remove(QTAtomContainer container, const NRAtomPath *path, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (path == nullptr) return paramErr;
    if (path->count == 0) {
        nr::set_reason(reason, "the root cannot be removed");
        return -1;
    }
    int32_t found = 0;
    const QTAtom atom = nr_path_resolve(container, path, &found, nullptr);
    if (atom <= 0) {
        if (reason != nullptr) *reason = nr_path_missing_words(container, path, found);
        return -1;
    }
    const OSErr err = QTRemoveAtom(container, atom);
    if (err != noErr) {
        nr::set_reason(reason, status_words(container, err));
        return -1;
    }
    return 0;
}

int nr_value_parse(const char *value, void **bytes, int32_t *size, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (bytes != nullptr) *bytes = nullptr;
    if (size != nullptr) *size = 0;
    if (value == nullptr || bytes == nullptr || size == nullptr) return paramErr;
    if (std::strncmp(value, "file:", 5) == 0) {
        // A file's bytes go out in the block they were read into.
        char *block = nullptr;
        int64_t length = 0;
        std::string error;
        if (!read_file_bytes(value + 5, &block, &length, &error)) {
            nr::set_reason(reason, error);
            return -1;
        }
        *bytes = block;
        *size = static_cast<int32_t>(length);
        return 0;
    }
    std::string out;
    std::string error;
    if (!parse_value(value, &out, &error)) {
        nr::set_reason(reason, error);
        return -1;
    }
    return nr::give_bytes(out, bytes, size, reason);
}

}  // extern "C"
