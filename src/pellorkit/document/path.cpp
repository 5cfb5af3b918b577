// path.cpp - the atom paths of the command line: parsing them, writing
// them back as text, and following them from the root. The syntax is in
// pellorkit.h, above NRPathStep.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pellorkit/document/document.h"
#include "pellorkit/meaning/dictionary.h"
#include "toolbox/toolbox.h"
#include "pellorkit/core/hex.h"

namespace {

// Casts to unsigned char first so bytes above 0x7f never reach nr_hex_value as negative values;
// callers treat a negative result as "not a hex digit".
int hex_digit(char c) { return nr_hex_value(static_cast<unsigned char>(c)); }

using PathStep = NRPathStep;

// "character N ('c'): why", N counted from 1 in the whole text.
std::string at_char(std::string_view text, size_t pos, const char *why) {
    // The longest form written is "\xHH" (four characters plus the NUL), so eight bytes always
    // suffice.
    char shown[8];
    const unsigned char c = pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
    if (pos >= text.size())
        std::snprintf(shown, sizeof shown, "end");
    else if (c >= 0x20 && c < 0x7f)
        std::snprintf(shown, sizeof shown, "'%c'", c);
    else
        std::snprintf(shown, sizeof shown, "\\x%02x", c);
    // Positions are counted from 1 for people, so pos 0 reads as "character 1".
    return "character " + std::to_string(pos + 1) + " (" + shown + "): " + why;
}

// Reads the four type bytes of a step starting at *pos; stops at '/' or
// '[' outside an escape, or at the end.
bool parse_type_at(std::string_view text, size_t *pos, QTAtomType *type, std::string *error) {
    // The JSON writes a type that is not all printable as "0x%08x"; that
    // spelling is taken too when it fills the whole step (ten bytes can
    // never be four characters).
    const size_t step_end = std::min(text.find_first_of("/[", *pos), text.size());
    // Ten bytes means "0x" plus eight hex digits; for example "0x00000005" yields the type 5.
    if (step_end - *pos == 10 && text[*pos] == '0' && text[*pos + 1] == 'x') {
        uint32_t value = 0;
        bool all_hex = true;
        for (size_t i = *pos + 2; i < step_end && all_hex; ++i) {
            const int d = hex_digit(text[i]);
            all_hex = d >= 0;
            // A bad digit adds 0 and ends the loop through all_hex, so value is only used when
            // every digit was hex.
            value = value << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        if (all_hex) {
            *pos = step_end;
            *type = value;
            return true;
        }
    }
    // Bytes are packed high byte first, so "abcd" gives 'a'<<24 | 'b'<<16 | 'c'<<8 | 'd', the same
    // order type_text reads them back.
    uint32_t value = 0;
    int bytes = 0;
    size_t i = *pos;
    while (i < text.size() && text[i] != '/' && text[i] != '[') {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        size_t next = i + 1;
        // An escape stands for one type byte, so "\x2f" and "\/" each count as a single byte
        // toward the four.
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) {
                *error = at_char(text, i, "a '\\' must be followed by xHH, '\\', '/' or '['");
                return false;
            }
            const char e = text[i + 1];
            if (e == '\\' || e == '/' || e == '[') {
                byte = static_cast<unsigned char>(e);
                next = i + 2;
            } else if (e == 'x') {
                const int hi = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                const int lo = i + 3 < text.size() ? hex_digit(text[i + 3]) : -1;
                if (hi < 0 || lo < 0) {
                    *error = at_char(text, hi < 0 ? i + 2 : i + 3, "\\x needs two hex digits");
                    return false;
                }
                // For "\x2f", hi is 2 and lo is 15, giving 0x2f.
                byte = static_cast<unsigned char>(hi * 16 + lo);
                next = i + 4;
            } else {
                *error = at_char(text, i + 1, "unknown escape; use \\xHH, \\\\, \\/ or \\[");
                return false;
            }
        }
        // This is checked before a fifth byte is added, so the error points at the first extra
        // character.
        if (bytes == 4) {
            *error = at_char(text, i, "a type has exactly four bytes");
            return false;
        }
        value = value << 8 | byte;
        ++bytes;
        i = next;
    }
    // No bytes at all happens at an empty step, such as the second step of "a//b" or the step
    // after a trailing '/'.
    if (bytes != 4) {
        *error = at_char(text, i, bytes == 0 ? "a type is missing here" : "a type has exactly four bytes");
        return false;
    }
    *pos = i;
    *type = value;
    return true;
}

// What a step that is no type may name: given the step's text and the
// steps before it, the type it stands for, or false with why.
using NameLookup = std::function<bool(std::string_view, const std::vector<PathStep> &, QTAtomType *, std::string *)>;

// Splits text into steps of four-byte type plus optional [ID]. When it fails, steps may still hold
// the steps read so far; nr_path_parse_in then drops them.
bool parse_atom_path(std::string_view text, std::vector<PathStep> *steps, std::string *error,
                     const NameLookup *names = nullptr) {
    steps->clear();
    if (text.empty()) {
        *error = "the path is empty; '/' names the root";
        return false;
    }
    size_t pos = 0;
    // "/" alone and "" differ: the first gives zero steps, meaning the root, and the second is
    // refused.
    if (text[0] == '/') pos = 1;  // a leading '/' is allowed
    if (pos == text.size()) return true;
    while (true) {
        // No atom lies deeper, and none can be made deeper: such a path is
        // refused before it costs anything.
        if (steps->size() == static_cast<size_t>(kQTMaxAtomNesting)) {
            *error = at_char(text, pos, nr::nesting_words().c_str());
            return false;
        }
        PathStep step{0, 0, 0};
        // error already holds the type's complaint; a name lookup only adds its own reason after
        // "; ". A word holding '\' is never looked up, so escaped text always follows the type
        // rules.
        if (!parse_type_at(text, &pos, &step.type, error)) {
            // A step of other than four bytes may be a name ("layer").
            const size_t end = std::min(text.find_first_of("/[", pos), text.size());
            const std::string_view word = text.substr(pos, end - pos);
            if (names == nullptr || word.empty() || word.find('\\') != std::string_view::npos) return false;
            std::string why;
            if (!(*names)(word, *steps, &step.type, &why)) {
                *error += "; " + why;
                return false;
            }
            pos = end;
        }
        // An ID may carry a sign: "[-1]" and "[+7]" are accepted, while "[]" and "[-]" are
        // refused.
        if (pos < text.size() && text[pos] == '[') {
            const size_t start = pos + 1;
            size_t end = start;
            if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
            const size_t digits = end;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end == digits) {
                *error = at_char(text, end, "an ID is a decimal number");
                return false;
            }
            if (end >= text.size() || text[end] != ']') {
                *error = at_char(text, end, "an ID ends with ']'");
                return false;
            }
            // strtoll needs a NUL-terminated copy, since the view is not terminated.
            const std::string number(text.substr(start, end - start));
            errno = 0;
            const long long id = std::strtoll(number.c_str(), nullptr, 10);
            // ERANGE from strtoll and values outside int32 both end here; for example
            // "[4294967296]" is refused.
            if (errno != 0 || id < INT32_MIN || id > INT32_MAX) {
                *error = at_char(text, start, "the ID does not fit in 32 bits");
                return false;
            }
            step.has_id = 1;
            step.id = static_cast<QTAtomID>(id);
            pos = end + 1;
        }
        steps->push_back(step);
        // After a step only the end or '/' may follow, so a trailing '/' leads to an empty step,
        // which is refused.
        if (pos == text.size()) return true;
        if (text[pos] != '/') {
            *error = at_char(text, pos, "a step ends with '/' or the end of the path");
            return false;
        }
        ++pos;
    }
}

// Reads a lone type that must fill the whole text; an unescaped '/' or '[' after four bytes is
// left over and refused.
bool parse_type_text(std::string_view text, QTAtomType *type, std::string *error) {
    size_t pos = 0;
    if (!parse_type_at(text, &pos, type, error)) return false;
    if (pos != text.size()) {
        *error = at_char(text, pos, "a type has exactly four bytes; escape it as \\x2f or \\[");
        return false;
    }
    return true;
}

}  // namespace

namespace nr {

// Text form of a type that parse_type_at reads back to the same value.
std::string type_text(QTAtomType type) {
    std::string out;
    // A type with a byte that is no printable character is one number, as
    // JSON and --explain show it: 0x00000005.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(type >> shift);
        // One unprintable byte switches the whole type to eight hex digits, nibbles taken from the
        // highest down.
        if (c < 0x20 || c >= 0x7f) {
            out = "0x";
            for (int k = 28; k >= 0; k -= 4) out += nr_hex_digits[(type >> k) & 15];
            return out;
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(type >> shift);
        // These three bytes are escaped because the parser gives them meaning; for example a type
        // "a/bc" is written as "a\/bc".
        if (c == '\\' || c == '/' || c == '[') out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

// The ID is written in decimal with its sign, which the parser accepts.
std::string step_text(QTAtomType type, QTAtomID id, bool with_id) {
    std::string s = type_text(type);
    if (with_id) s += "[" + std::to_string(id) + "]";
    return s;
}

// A zero or negative count gives "/"; otherwise there is no leading '/', which the parser also
// accepts.
std::string path_text(const NRPathStep *steps, int32_t count) {
    if (count <= 0 || steps == nullptr) return "/";
    std::string s;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) s += '/';
        s += step_text(steps[i].type, steps[i].id, steps[i].has_id);
    }
    return s;
}

}  // namespace nr

namespace {

// Returns 0 when nothing matches. A step without an ID takes the first child of its type (index
// 1).
QTAtom find_step(QTAtomContainer container, QTAtom parent, const PathStep &step) {
    if (!step.has_id) return QTFindChildByIndex(container, parent, step.type, 1, nullptr);
    // By ID: the children in stored order; each call checks the child
    // against its parent, so damage ends the search.
    const int32_t count = QTCountChildrenOfType(container, parent, 0);
    // Starting from child 0 makes QTNextChildAnyType give the first child.
    QTAtom child = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (QTNextChildAnyType(container, parent, child, &child) != noErr) return 0;
        QTAtomType type = 0;
        QTAtomID id = 0;
        if (QTGetAtomTypeAndID(container, child, &type, &id) != noErr) return 0;
        if (type == step.type && id == step.id) return child;
    }
    return 0;
}

}  // namespace

extern "C" {

// Without a container no names can be looked up, so only types and IDs are read.
int nr_path_parse(const char *text, NRAtomPath *path, char **reason) {
    return nr_path_parse_in(nullptr, kNRFamilyUnknown, text, path, reason);
}

int nr_path_parse_in(QTAtomContainer container, int32_t family, const char *text, NRAtomPath *path, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    // The path is emptied before parsing, so every failure leaves it with no steps and no block to
    // free.
    if (path == nullptr) return paramErr;
    path->steps = nullptr;
    path->count = 0;
    std::vector<PathStep> steps;
    std::string error;
    // A name stands for the type the dictionary gives it at the step's
    // place: under the atom the steps before it lead to, in the container's
    // family.
    const NameLookup names = [container, family](std::string_view word, const std::vector<PathStep> &before,
                                                 QTAtomType *type, std::string *why) {
        // The steps before the word plus one blank step stand for the step being named, so the
        // place asked about is that step's own.
        std::vector<PathStep> probe = before;
        probe.push_back(PathStep{0, 0, 0});
        const NRAtomPath at{probe.data(), static_cast<int32_t>(probe.size())};
        NRAtomPlace place{};
        if (nr_path_place(container, &at, &place) != 0) {
            *why = "nor can a name be placed in this container";
            return false;
        }
        place.family = nr_container_family(container, family);
        return nr::dict::type_named(place, word, type, why);
    };
    // A null text becomes an empty view, which is refused as an empty path.
    if (!parse_atom_path(text != nullptr ? std::string_view(text) : std::string_view(), &steps, &error,
                         container != nullptr ? &names : nullptr)) {
        nr::set_reason(reason, error);
        return -1;
    }
    // The root path keeps steps null and count 0.
    if (steps.empty()) return 0;
    // Keeps the count, and so the step count stored as int32, in range.
    if (steps.size() > static_cast<size_t>(INT32_MAX / sizeof(PathStep))) {
        nr::set_reason(reason, "the path is too long");
        return -1;
    }
    // The block is released with free in nr_path_dispose.
    auto *block = static_cast<NRPathStep *>(std::malloc(steps.size() * sizeof(PathStep)));
    if (block == nullptr) {
        nr::set_reason(reason, "out of memory for the path");
        return memFullErr;
    }
    std::memcpy(block, steps.data(), steps.size() * sizeof(PathStep));
    path->steps = block;
    path->count = static_cast<int32_t>(steps.size());
    return 0;
}

// Resets the fields, so a second call on the same path only frees null.
void nr_path_dispose(NRAtomPath *path) {
    if (path == nullptr) return;
    std::free(path->steps);
    path->steps = nullptr;
    path->count = 0;
}

int nr_type_parse(const char *text, QTAtomType *type, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (type == nullptr) return paramErr;
    std::string error;
    if (!parse_type_text(text != nullptr ? std::string_view(text) : std::string_view(), type, &error)) {
        nr::set_reason(reason, error);
        return -1;
    }
    return 0;
}

char *nr_type_text(QTAtomType type) { return nr::dup(nr::type_text(type)); }

// count is clamped to the path's own count; a count of zero or below gives "/".
char *nr_path_text(const NRAtomPath *path, int32_t count) {
    if (path == nullptr) return nr::dup("/");
    if (count > path->count) count = path->count;
    return nr::dup(nr::path_text(path->steps, count));
}

// Follows the steps from the container's root. found receives how many steps matched, and last the
// deepest atom reached. For a/b/c where only c is missing, found is 2, last is b's atom, and the
// result is -1.
QTAtom nr_path_resolve(QTAtomContainer container, const NRAtomPath *path, int32_t *found, QTAtom *last) {
    QTAtom atom = kParentAtomIsContainer;
    int32_t n = 0;
    const int32_t count = path != nullptr ? path->count : 0;
    for (; n < count; ++n) {
        const QTAtom child = find_step(container, atom, path->steps[n]);
        if (child == 0) break;
        atom = child;
    }
    if (found != nullptr) *found = n;
    if (last != nullptr) *last = atom;
    // An empty or null path resolves to kParentAtomIsContainer.
    return n == count ? atom : -1;
}

// found is the index of the first step that did not match, as nr_path_resolve reports it.
char *nr_path_missing_words(QTAtomContainer container, const NRAtomPath *path, int32_t found) {
    if (path == nullptr || found < 0 || found >= path->count) return nr::dup("the path leads nowhere");
    const NRPathStep &s = path->steps[found];
    // For found 1 of "moov/trak/mdia", the words read: no atom at 'moov/trak/mdia': no 'trak'
    // under 'moov'.
    const std::string under = found == 0 ? std::string("the root") : "'" + nr::path_text(path->steps, found) + "'";
    std::string why = "no atom at '" + nr::path_text(path->steps, path->count) + "': no '" +
                      nr::step_text(s.type, s.id, s.has_id != 0) + "' under " + under;
    // A nonzero result from the walk of the whole container adds a note that the file is damaged.
    if (nr_walk_container(container, nullptr, nullptr) != 0) why += ", and the file is damaged; run tessik --check";
    return nr::dup(why);
}

}  // extern "C"
