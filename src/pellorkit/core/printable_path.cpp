// printable_path.cpp - a path as it may be shown on a terminal: bytes that a
// terminal could take as commands are written as visible escapes, and
// everything else stays byte for byte; or, as a name that no other name
// prints like, with the escape character itself escaped too.
#include <cstdlib>
#include <cstring>

#include "pellorkit.h"
#include "toolbox/toolbox.h"
#include "pellorkit/document/document.h"
#include "pellorkit/core/hex.h"

namespace {

char *printable(const char *path, bool backslash_too) {
    if (path == nullptr) return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(path);
    const size_t n = std::strlen(path);
    // Every byte becomes at most four.
    char *out = static_cast<char *>(std::malloc(4 * n + 1));
    if (out == nullptr) return nullptr;
    constexpr const char *kHex = nr_hex_digits;
    char *o = out;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        size_t keep = 0;
        if (b == '\\' && backslash_too) {
            *o++ = '\\';
            *o++ = '\\';
            ++i;
            continue;
        }
        if (b >= 0x20 && b < 0x7f) {
            keep = 1;
        } else if (b >= 0x80) {
            keep = nr::utf8_length(p + i, n - i);
            // U+0080 to U+009F are the C1 controls, which some terminals
            // obey in UTF-8 too: escaped as their two bytes.
            if (keep == 2 && b == 0xc2 && p[i + 1] <= 0x9f) keep = 0;
        }
        if (keep == 0) {
            const size_t esc = b == 0xc2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f ? 2 : 1;
            for (size_t k = 0; k < esc; ++k) {
                *o++ = '\\';
                *o++ = 'x';
                *o++ = kHex[p[i + k] >> 4];
                *o++ = kHex[p[i + k] & 15];
            }
            i += esc;
        } else {
            std::memcpy(o, p + i, keep);
            o += keep;
            i += keep;
        }
    }
    *o = '\0';
    return out;
}

}  // namespace

extern "C" {

char *nr_printable_path(const char *path) { return printable(path, false); }

char *nr_printable_name(const char *path) { return printable(path, true); }

}  // extern "C"
