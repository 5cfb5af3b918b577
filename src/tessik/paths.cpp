// paths.cpp - parsing, printing and following the command line's atom paths.
#include "tessik/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so callers only
// need to test for a negative result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "character N ('c'): why", N counted from 1 in the whole text.
std::string at_char(std::string_view text, size_t pos, const char *why) {
    // Eight bytes hold the longest form written here ("\xHH" or "end") plus its terminator.
    char shown[8];
    // A position at or past the end reads no byte; the message then shows "end" instead of a
    // character.
    const unsigned char c = pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
    if (pos >= text.size())
        std::snprintf(shown, sizeof shown, "end");
    else if (c >= 0x20 && c < 0x7f)
        std::snprintf(shown, sizeof shown, "'%c'", c);
    else
        std::snprintf(shown, sizeof shown, "\\x%02x", c);
    // Positions count from 1, so for the text "abcd/x" and pos 5 this gives "character 6 ('x'): "
    // followed by the reason.
    return "character " + std::to_string(pos + 1) + " (" + shown + "): " + why;
}

// Reads the four type bytes of a step starting at *pos; stops at '/' or
// '[' outside an escape, or at the end.
bool parse_type_at(std::string_view text, size_t *pos, QTAtomType *type, std::string *error) {
    // Bytes go in most significant first, so "moov" builds 0x6D6F6F76, the same order type_text
    // prints them back in.
    uint32_t value = 0;
    int bytes = 0;
    size_t i = *pos;
    while (i < text.size() && text[i] != '/' && text[i] != '[') {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        size_t next = i + 1;
        // An escape stands for one byte but uses two characters ("\\", "\/", "\[") or four
        // ("\xHH"); next skips all of them.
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
                byte = static_cast<unsigned char>(hi * 16 + lo);
                next = i + 4;
            } else {
                *error = at_char(text, i + 1, "unknown escape; use \\xHH, \\\\, \\/ or \\[");
                return false;
            }
        }
        // The check comes before the byte is added, so a fifth byte is reported at its own
        // position, not at the step's end.
        if (bytes == 4) {
            *error = at_char(text, i, "a type has exactly four bytes");
            return false;
        }
        value = value << 8 | byte;
        ++bytes;
        i = next;
    }
    // i is where reading stopped: the unescaped '/' or '[' or the end. So "abc/" fails at
    // character 4 with too few bytes, and "abcd/" fails at the end with a missing type.
    if (bytes != 4) {
        *error = at_char(text, i, bytes == 0 ? "a type is missing here" : "a type has exactly four bytes");
        return false;
    }
    *pos = i;
    *type = value;
    return true;
}

}  // namespace

bool parse_atom_path(std::string_view text, std::vector<PathStep> *steps, std::string *error) {
    // On failure the steps parsed before the bad one stay in *steps.
    steps->clear();
    if (text.empty()) {
        *error = "the path is empty; '/' names the root";
        return false;
    }
    size_t pos = 0;
    if (text[0] == '/') pos = 1;  // a leading '/' is allowed
    // "/" alone leaves no steps, which resolve_path takes as the root.
    if (pos == text.size()) return true;
    while (true) {
        PathStep step{0, false, 0};
        if (!parse_type_at(text, &pos, &step.type, error)) return false;
        if (pos < text.size() && text[pos] == '[') {
            const size_t start = pos + 1;
            size_t end = start;
            // One sign is allowed, but at least one digit must follow it, so "[-]" fails at the
            // ']'.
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
            const std::string number(text.substr(start, end - start));
            errno = 0;
            // strtoll sets errno on overflow for very long digit runs; the bounds test then keeps
            // the ID within signed 32 bits, so "[2147483648]" is refused.
            const long long id = std::strtoll(number.c_str(), nullptr, 10);
            if (errno != 0 || id < INT32_MIN || id > INT32_MAX) {
                *error = at_char(text, start, "the ID does not fit in 32 bits");
                return false;
            }
            step.has_id = true;
            step.id = static_cast<QTAtomID>(id);
            pos = end + 1;
        }
        steps->push_back(step);
        if (pos == text.size()) return true;
        // After a type or "[ID]" only '/' or the end may come, so "abcd[1]x" fails at the 'x'.
        if (text[pos] != '/') {
            *error = at_char(text, pos, "a step ends with '/' or the end of the path");
            return false;
        }
        // A trailing '/' starts one more loop, whose empty type fails with "a type is missing
        // here".
        ++pos;
    }
}

bool parse_type_text(std::string_view text, QTAtomType *type, std::string *error) {
    size_t pos = 0;
    // parse_type_at stops at an unescaped '/' or '[', so leftover text means one of those, or a
    // fifth byte, is still unread.
    if (!parse_type_at(text, &pos, type, error)) return false;
    if (pos != text.size()) {
        *error = at_char(text, pos, "a type has exactly four bytes; escape it as \\x2f or \\[");
        return false;
    }
    return true;
}

std::string type_text(QTAtomType type) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(type >> shift);
        // These escapes are the ones parse_type_at reads, so the text parses back to the same
        // type.
        if (c == '\\' || c == '/' || c == '[') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string step_text(QTAtomType type, QTAtomID id, bool with_id) {
    std::string s = type_text(type);
    if (with_id) s += "[" + std::to_string(id) + "]";
    return s;
}

std::string path_text(const std::vector<PathStep> &steps, size_t count) {
    // An empty path prints as the root. Other paths print without a leading '/', and a count
    // beyond steps.size() stops at the last step.
    if (count == 0) return "/";
    std::string s;
    for (size_t i = 0; i < count && i < steps.size(); ++i) {
        if (i > 0) s += '/';
        s += step_text(steps[i].type, steps[i].id, steps[i].has_id);
    }
    return s;
}

QTAtom find_step(QTAtomContainer container, QTAtom parent, const PathStep &step) {
    // Index 1 is the first child of that type.
    if (!step.has_id) return QTFindChildByIndex(container, parent, step.type, 1, nullptr);
    // By ID: the children in stored order; each call checks the child
    // against its parent, so damage ends the search.
    const int32_t count = QTCountChildrenOfType(container, parent, 0);
    // Starting from 0, the first call yields the first child; each later call moves on from the
    // child found before it.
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

QTAtom resolve_path(QTAtomContainer container, const std::vector<PathStep> &steps, size_t *found,
                    QTAtom *last) {
    // The walk starts at the root of the container.
    QTAtom atom = kParentAtomIsContainer;
    size_t n = 0;
    for (; n < steps.size(); ++n) {
        const QTAtom child = find_step(container, atom, steps[n]);
        if (child == 0) break;
        atom = child;
    }
    if (found != nullptr) *found = n;
    if (last != nullptr) *last = atom;
    // For example, with three steps where the second is missing, *found is 1, *last is the first
    // step's atom, and -1 is returned.
    return n == steps.size() ? atom : -1;
}
