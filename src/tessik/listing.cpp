// listing.cpp - the report: the depth and file size lines and the atom
// tree, one line per atom, depth first in stored order, with a hex-and-text
// dump of every leaf's data. It prints what the library's checked walk
// hands it; damage is reported where the walk meets it, after everything
// before it has been written.
#include "tessik/listing.h"

#include "pellorkit/core/hex.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace {

// The tree text of one atom (its line, its dump rows) is gathered here and
// written in one piece when the atom is done, or before anything else is
// printed, so the output keeps the order of the calls. A long dump is
// written every 64 KiB.
class AtomText {
public:
    // The most that room() may be asked for at once.
    static constexpr size_t kRoom = 4096;

    ~AtomText() { flush(); }
    // Where the next n bytes (n at most kRoom) go; done() takes the end of
    // what was written there.
    char *room(size_t n) {
        if (len_ + n > sizeof buf_) flush();
        return buf_ + len_;
    }
    void done(const char *end) {
        len_ = static_cast<size_t>(end - buf_);
        if (len_ >= kChunk) flush();
    }
    void put(const char *s, size_t n) {
        while (n > 0) {
            if (len_ == sizeof buf_) flush();
            const size_t take = n < sizeof buf_ - len_ ? n : sizeof buf_ - len_;
            std::memcpy(buf_ + len_, s, take);
            len_ += take;
            s += take;
            n -= take;
        }
        if (len_ >= kChunk) flush();
    }
    void put(char c, size_t n) {
        while (n > 0) {
            if (len_ == sizeof buf_) flush();
            const size_t take = n < sizeof buf_ - len_ ? n : sizeof buf_ - len_;
            std::memset(buf_ + len_, c, take);
            len_ += take;
            n -= take;
        }
        if (len_ >= kChunk) flush();
    }
    // One write(2) straight to standard output's descriptor: the stream is
    // unbuffered, so nothing of it is pending, and fwrite() would make the
    // same one system call through several layers. What write() does not
    // take (an error, a short write) goes through fwrite(), which retries
    // and leaves a failure on the stream and in errno for the check at exit.
    void flush() {
        size_t at = 0;
        while (at < len_) {
            const ssize_t n = ::write(STDOUT_FILENO, buf_ + at, len_ - at);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                std::fwrite(buf_ + at, 1, len_ - at, stdout);
                break;
            }
        }
        len_ = 0;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    char buf_[kChunk + kRoom];
    size_t len_ = 0;
};

AtomText g_out;

// Reports a failure of the listing: the pending tree text goes out first.
void report(const char *file, int line, const char *text) {
    g_out.flush();
    nr_report_error(file, line, 2, text);
}
#define LIST_ERROR(text) report(__FILE__, __LINE__, (text))

void report_formatted(const char *file, int line, char *message) {
    report(file, line, message);
    std::free(message);
}
#define LIST_ERROR_F(...) report_formatted(__FILE__, __LINE__, nr_sprintf(__VA_ARGS__))

// "xx " for every byte value (a fourth byte so that each can be stored as
// one 4-byte word), and the byte as it shows in the text column.
struct HexTable {
    char hex[256][4];
    char text[256];
    constexpr HexTable() : hex(), text() {
        const char *digits = nr_hex_digits;
        for (int i = 0; i < 256; ++i) {
            hex[i][0] = digits[i >> 4];
            hex[i][1] = digits[i & 15];
            hex[i][2] = ' ';
            hex[i][3] = ' ';
            text[i] = (i >= 0x20 && i <= 0x7e) ? static_cast<char>(i) : '.';
        }
    }
};
constexpr HexTable kHex;

// One dump row: 16 "xx " (the last store spills one byte that the padding
// or "| " overwrites), "| ", 16 text characters, "\n".
constexpr size_t kRowBytes = 16 * 3 + 1 + 2 + 16 + 1;

// Writes v in decimal at p and returns the end (at most 11 characters).
char *put_int(char *p, int32_t v) {
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (v < 0) *p++ = '-';
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// A full row, spelt out at fixed offsets: the common case by far.
template <size_t... I>
char *put_full_row(char *p, const unsigned char *bytes, std::index_sequence<I...>) {
    (std::memcpy(p + 3 * I, kHex.hex[bytes[I]], 4), ...);
    p[48] = '|';
    p[49] = ' ';
    ((p[50 + I] = kHex.text[bytes[I]]), ...);
    p[66] = '\n';
    return p + 67;
}

// Writes one row of `row` bytes (1 to 16) at p: hex, padding to the text
// column, "| ", the text, "\n". Needs kRowBytes of room; returns the end.
char *put_row(char *p, const unsigned char *bytes, int row) {
    if (row == 16) return put_full_row(p, bytes, std::make_index_sequence<16>());
    for (int i = 0; i < row; ++i, p += 3) std::memcpy(p, kHex.hex[bytes[i]], 4);
    std::memset(p, ' ', static_cast<size_t>(16 - row) * 3);
    p += (16 - row) * 3;
    p[0] = '|';
    p[1] = ' ';
    p += 2;
    for (int i = 0; i < row; ++i) p[i] = kHex.text[bytes[i]];
    p[row] = '\n';
    return p + row + 1;
}

// Prints the bytes as rows of 16: hex, padding to the text column, "| ",
// the text, a line end; rows after the first start with "+ " and `indent`
// spaces. Always returns 0.
int r_dump_hex(int indent, int size, const unsigned char *data) {
    const size_t pad = indent > 0 ? static_cast<size_t>(indent) : 0;
    const bool pad_fits = pad + 2 + kRowBytes <= AtomText::kRoom;
    for (int at = 0; at < size; at += 16) {
        const int row = size - at < 16 ? size - at : 16;
        char *p = g_out.room(pad_fits ? pad + 2 + kRowBytes : kRowBytes);
        if (at > 0) {
            if (pad_fits) {
                p[0] = '+';
                p[1] = ' ';
                std::memset(p + 2, ' ', pad);
                p += 2 + pad;
            } else {
                g_out.put("+ ", 2);
                g_out.put(' ', pad);
                p = g_out.room(kRowBytes);
            }
        }
        g_out.done(put_row(p, data + at, row));
    }
    return 0;
}

// The depth pass: the greatest depth reached. Damage is reported where it is
// met and the walk goes on with the rest of the tree, so the depth is always
// a level, never a status code; the listing meets and reports the same
// damage again.
int r_depth_enter(void *context, const NRAtomInfo *atom) {
    int *max = static_cast<int *>(context);
    if (atom->depth > *max) *max = atom->depth;
    return 0;
}

int r_depth_damage(void *, const NRWalkDamage *damage) {
    if (damage->kind == kNRDamageChild) {
        LIST_ERROR("could not get next child");
    } else if (damage->kind == kNRDamageNesting) {
        LIST_ERROR_F("atom tree nested deeper than %d levels", kQTMaxAtomNesting);
    }
    return 0;
}

int r_find_child_depth(QTAtomContainer container) {
    int max = 0;
    const NRWalkVisitor visitor = {r_depth_enter, nullptr, r_depth_damage};
    nr_walk_container(container, &visitor, &max);
    return max;
}

// Prints one atom's line and, for a leaf, its data; the text goes out
// before the walk moves on.
int r_show_atom_level(void *, const NRAtomInfo *atom) {
    const int depth = atom->depth;
    // The nesting limit bounds the dots, so the line fits in room().
    static_assert(2 + kQTMaxAtomNesting + 4 + 1 + 11 + 3 + 1 + 11 + 11 <= AtomText::kRoom);
    char *p = g_out.room(AtomText::kRoom);
    p[0] = '+';
    p[1] = ' ';
    std::memset(p + 2, '.', static_cast<size_t>(depth));
    p += 2 + depth;
    // The type as o2c() shows it (most significant byte first, bytes that
    // do not print as '.'), written in place: no block per atom.
    const uint32_t type = atom->type;
    p[0] = kHex.text[(type >> 24) & 0xff];
    p[1] = kHex.text[(type >> 16) & 0xff];
    p[2] = kHex.text[(type >> 8) & 0xff];
    p[3] = kHex.text[type & 0xff];
    p[4] = '[';
    p = put_int(p + 5, atom->id);
    p[0] = ']';
    p[1] = ':';
    p[2] = ' ';
    p += 3;
    if (atom->child_count != 0) {
        *p++ = '(';
        p = put_int(p, atom->child_count);
        std::memcpy(p, " children)\n", 11);
        g_out.done(p + 11);
    } else {
        g_out.done(p);
        if (atom->data_size == 0 || atom->data == nullptr) {
            g_out.put("-\n", 2);
        } else {
            const int status = r_dump_hex(depth + 9, atom->data_size, atom->data);
            if (status < 0) {
                LIST_ERROR("could not dump hex");
                return status;
            }
        }
    }
    g_out.flush();
    return 0;
}

// The first damage ends the listing: it is reported as the step that met
// it, then once for every level it ends, innermost first.
int r_show_damage(void *, const NRWalkDamage *damage) {
    switch (damage->kind) {
    case kNRDamageChild:
        // The 1-based number of the child that could not be found.
        LIST_ERROR_F("could not load child %d", damage->child_index);
        break;
    case kNRDamageNesting:
        LIST_ERROR_F("atom tree nested deeper than %d levels", kQTMaxAtomNesting);
        break;
    default:
        LIST_ERROR("could not get atom type");
        break;
    }
    for (int level = damage->depth; level >= 1; --level) LIST_ERROR_F("could not show level %d", level);
    return damage->status < 0 ? damage->status : -1;
}

}  // namespace

int r_show_atom_contents(QTAtomContainer container) {
    int status = nr_document_lock(container);
    if (status < 0) {
        LIST_ERROR("could not lock container");
        nr_document_unlock(container);
        return status;
    }
    nr_print_int("depth", r_find_child_depth(container));
    nr_print_int("file size", nr_document_size(container));
    const NRWalkVisitor visitor = {r_show_atom_level, nullptr, r_show_damage};
    status = nr_walk_container(container, &visitor, nullptr);
    if (status < 0) LIST_ERROR_F("could now show atom");
    nr_document_unlock(container);
    return status;
}
