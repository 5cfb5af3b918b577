// The one reader of movie atom headers (toolbox/movie_layout.h): the three
// size forms, the header's length, and "fits what its parent has left",
// over bytes in memory and through a fetch call that may fail.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "toolbox/movie_layout.h"

using namespace testsupport;

namespace {

// Builds the eight bytes as the high 32 bits then the low 32 bits, each through BE32, so
// BE64((1ull << 32) + 24) is BE32(1) + BE32(24).
std::string BE64(uint64_t v) { return BE32(static_cast<uint32_t>(v >> 32)) + BE32(static_cast<uint32_t>(v)); }

// Turns a fit into text so a failed EXPECT_STREQ shows both outcomes by name, not as bare enum
// numbers; any value outside the listed ones prints as "?".
const char *FitName(TBMovieAtomFit fit) {
    switch (fit) {
    case kTBMovieAtomNoRoom: return "no room";
    case kTBMovieAtomEndMark: return "end mark";
    case kTBMovieAtomUnread: return "unread";
    case kTBMovieAtomWideCut: return "wide cut";
    case kTBMovieAtomTooSmall: return "too small";
    case kTBMovieAtomTooLarge: return "too large";
    case kTBMovieAtomFits: return "fits";
    }
    return "?";
}

// One row of the table: the bytes, where they stand in the file, which atom to read, where its
// parent ends, and what the reader must report.
struct HeaderCase {
    const char *what;
    std::string bytes;
    uint64_t origin;  // file offset of the first byte
    uint64_t off;
    uint64_t end;     // the parent's end (file offset)
    TBMovieAtomFit fit;
    // Compared for every fit but the wide cut, whose 64-bit size is never read.
    uint64_t size;    // checked unless the header was not read
    uint32_t header;
    // The 32-bit size field exactly as written, so 0 and 1 stay visible after the reader replaces
    // them with the real size.
    uint32_t stored;
};

// Every row uses this one type, so the loop can check the type against kTypeCode without a per-row
// field.
const std::string kType = "abcd";
const uint32_t kTypeCode = tb_fourcc("abcd");

TEST(MovieLayout, HeaderFitsWhatItsParentHasLeft) {
    const std::string payload(8, 'x');
    // Sizes come from off and end. In the nested size 0 row the atom starts at 4 in a parent
    // ending at 16, so it runs 16 - 4 = 12 bytes. In the wide cut row the parent ends at 12, short
    // of the 16-byte header that size 1 needs. In the row whose parent's end is 100, only 8 bytes
    // exist, so the claimed 16 counts as too large.
    const HeaderCase cases[] = {
        {"32-bit size, the whole atom", BE32(16) + kType + payload, 0, 0, 16, kTBMovieAtomFits, 16, 8, 16},
        {"32-bit size, short of its parent's end", BE32(12) + kType + payload, 0, 0, 16, kTBMovieAtomFits, 12, 8, 12},
        {"a header alone", BE32(8) + kType, 0, 0, 8, kTBMovieAtomFits, 8, 8, 8},
        {"size 0 at the top level runs to the end of the file", BE32(0) + kType + payload, 0, 0, 16,
         kTBMovieAtomFits, 16, 8, 0},
        {"size 0 nested runs to its parent's end, not the file's", "PPPP" + BE32(0) + kType + payload + "next", 0, 4,
         16, kTBMovieAtomFits, 12, 8, 0},
        {"size 1: the 64-bit size", BE32(1) + kType + BE64(24) + payload, 0, 0, 24, kTBMovieAtomFits, 24, 16, 1},
        {"size 1 with a 64-bit size of a header alone", BE32(1) + kType + BE64(16), 0, 0, 16, kTBMovieAtomFits, 16,
         16, 1},
        {"size 1 with a 64-bit size below its 16-byte header", BE32(1) + kType + BE64(12) + payload, 0, 0, 24,
         kTBMovieAtomTooSmall, 12, 16, 1},
        {"size 1 with a 64-bit size past the parent", BE32(1) + kType + BE64(25) + payload, 0, 0, 24,
         kTBMovieAtomTooLarge, 25, 16, 1},
        {"size 1 with a 64-bit size past 2^32", BE32(1) + kType + BE64((1ull << 32) + 24) + payload, 0, 0, 24,
         kTBMovieAtomTooLarge, (1ull << 32) + 24, 16, 1},
        {"size 1 where the parent has no room for the 64-bit size", BE32(1) + kType + BE32(0) + BE32(24), 0, 0, 12,
         kTBMovieAtomWideCut, 1, 16, 1},
        {"32-bit size below the header", BE32(7) + kType + payload, 0, 0, 16, kTBMovieAtomTooSmall, 7, 8, 7},
        {"32-bit size 2, below the header", BE32(2) + kType + payload, 0, 0, 16, kTBMovieAtomTooSmall, 2, 8, 2},
        {"32-bit size past the parent", BE32(17) + kType + payload + "more", 0, 0, 16, kTBMovieAtomTooLarge, 17, 8,
         17},
        {"a parent's end past the bytes is taken as their end", BE32(16) + kType, 0, 0, 100, kTBMovieAtomTooLarge,
         16, 8, 16},
        {"offsets are the file's: bytes that stand at 1000", BE32(12) + kType + payload, 1000, 1000, 1016,
         kTBMovieAtomFits, 12, 8, 12},
        {"size 0 in bytes that stand at 1000", BE32(0) + kType + payload, 1000, 1000, 1016, kTBMovieAtomFits, 16, 8,
         0},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The origin makes off and end file offsets: the byte at file offset off is data[off -
        // origin], as the rows standing at 1000 show.
        const TBMovieBytes bytes{reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), c.origin};
        TBMovieAtom a;
        const TBMovieAtomFit fit = tb_movie_atom_at(bytes, c.off, c.end, &a);
        EXPECT_STREQ(FitName(fit), FitName(c.fit));
        // In this table every outcome reads at least the first 8 bytes, so the type is always
        // expected, even for sizes too small or too large.
        EXPECT_EQ(a.type, kTypeCode);
        EXPECT_EQ(a.stored, c.stored);
        EXPECT_EQ(a.headerSize, c.header);
        // On a wide cut the 64-bit size was never read, so the row's size value is not checked.
        if (c.fit != kTBMovieAtomWideCut) {
            EXPECT_EQ(a.size, c.size);
        }
    }
}

// Where no header fits, nothing is read as one: the type stays unread.
TEST(MovieLayout, HeaderCutShort) {
    // Here no 8-byte header is complete inside [off, end), so no size, header length or stored
    // value is checked, only the fit.
    struct Case {
        const char *what;
        std::string bytes;
        uint64_t origin, off, end;
        TBMovieAtomFit fit;
    };
    // Four zero bytes close a list only when they are exactly what is left: with 4 left at offset
    // 4 they are an end mark, but with 6 left they are a header cut short. An offset before the
    // origin is read as no room, not as memory before the bytes.
    const Case cases[] = {
        {"nothing left", BE32(16) + kType, 0, 8, 8, kTBMovieAtomNoRoom},
        {"an offset past the parent's end", BE32(16) + kType, 0, 9, 8, kTBMovieAtomNoRoom},
        {"7 bytes left", BE32(16) + "abc", 0, 0, 7, kTBMovieAtomNoRoom},
        {"a parent that ends inside the header", BE32(16) + kType + kType, 0, 0, 6, kTBMovieAtomNoRoom},
        {"4 bytes left that are not zero", BE32(8) + BE32(5), 0, 4, 8, kTBMovieAtomNoRoom},
        {"4 zero bytes left close the list", BE32(8) + BE32(0), 0, 4, 8, kTBMovieAtomEndMark},
        {"4 zero bytes with more after them are a header cut short", BE32(0) + "ab", 0, 0, 6, kTBMovieAtomNoRoom},
        {"an offset before the bytes", BE32(8) + kType, 1000, 0, 1008, kTBMovieAtomNoRoom},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TBMovieBytes bytes{reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), c.origin};
        TBMovieAtom a;
        EXPECT_STREQ(FitName(tb_movie_atom_at(bytes, c.off, c.end, &a)), FitName(c.fit));
        // The reader must report type 0 whenever it read no header.
        EXPECT_EQ(a.type, 0u);
    }
}

// Through a fetch call: only bytes inside [off, end) are asked for, and a
// failed read hands back its status and says how far the header was read.
TEST(MovieLayout, FetchedHeader) {
    struct Case {
        const char *what;
        std::string bytes;
        uint64_t end;
        // An offset whose fetch returns ioErr; kNone equals no offset used here, so every fetch
        // succeeds.
        uint64_t fail_at;  // the fetch of this offset fails (~0: none does)
        TBMovieAtomFit fit;
        uint32_t stored;
        uint32_t type;
    };
    const uint64_t kNone = ~0ull;
    const Case cases[] = {
        {"32-bit size", BE32(12) + kType + "1234", 12, kNone, kTBMovieAtomFits, 12, kTypeCode},
        {"64-bit size", BE32(1) + kType + BE64(20) + "1234", 20, kNone, kTBMovieAtomFits, 1, kTypeCode},
        {"the size and type cannot be read", BE32(12) + kType + "1234", 12, 0, kTBMovieAtomUnread, 0, 0},
        {"the 64-bit size cannot be read", BE32(1) + kType + BE64(20) + "1234", 20, 8, kTBMovieAtomUnread, 1,
         kTypeCode},
        {"a closing zero that cannot be read is no closing zero", BE32(0), 4, 0, kTBMovieAtomNoRoom, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<uint64_t, uint32_t>> asked;
        // Records each request, then fails it at fail_at or copies the bytes with at(), which
        // throws if a request runs past the test's bytes.
        const auto fetch = [&](uint64_t at, uint32_t count, unsigned char *dst) -> OSErr {
            asked.emplace_back(at, count);
            if (at == c.fail_at) return ioErr;
            for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<unsigned char>(c.bytes.at(at + i));
            return noErr;
        };
        TBMovieAtom a;
        OSErr err = noErr;
        // The fetch starts at offset 0 and may not go beyond c.end; the status of a failed fetch
        // comes back through err.
        const TBMovieAtomFit fit = tb_movie_atom_read(fetch, 0, c.end, &a, &err);
        EXPECT_STREQ(FitName(fit), FitName(c.fit));
        // err must be ioErr exactly when the fit is unread. A failed read of a possible closing
        // zero gives no room and leaves err at noErr.
        EXPECT_EQ(err, fit == kTBMovieAtomUnread ? ioErr : noErr);
        // When the 64-bit size fetch at 8 fails, the first 8 bytes were already read, so stored is
        // 1 and the type is set. When the fetch at 0 fails, both stay 0.
        EXPECT_EQ(a.stored, c.stored);
        EXPECT_EQ(a.type, c.type);
        // Each request must lie wholly inside [0, end).
        for (const auto &[at, count] : asked) EXPECT_LE(at + count, c.end) << "asked for " << count << " at " << at;
    }
}

}  // namespace
