// Four-character codes and their text form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pellorkit.h"
#include "test_support.h"

namespace {

struct O2cCase {
    OSType code;
    const char *text;
};

void PrintTo(const O2cCase &c, std::ostream *os) { *os << std::hex << c.code; }

class O2c : public testing::TestWithParam<O2cCase> {};

// The result is heap memory released with free; only its first four bytes are compared, and index
// 4 must hold the terminator.
TEST_P(O2c, PrintsFourPrintableCharacters) {
    char *t = o2c(GetParam().code);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, std::memcmp(GetParam().text, t, 4));
    EXPECT_EQ('\0', t[4]);
    std::free(t);
}

// Bytes from 0x20 to 0x7E print as themselves, while 0x0A, 0x7F, 0x1F, 0x80 and 0xE9 each print as
// a full stop.
INSTANTIATE_TEST_SUITE_P(Table, O2c,
                         testing::Values(O2cCase{0x61626364, "abcd"}, O2cCase{0, "...."},
                                         O2cCase{0x41420A7F, "AB.."}, O2cCase{0xE9616263, ".abc"},
                                         O2cCase{0x20202020, "    "}, O2cCase{0x7E201F80, "~ .."}),
                         testsupport::IndexedCaseName());

struct C2oCase {
    const char *text;
    OSType code;
};

void PrintTo(const C2oCase &c, std::ostream *os) { *os << "'" << c.text << "'"; }

class C2o : public testing::TestWithParam<C2oCase> {};

TEST_P(C2o, ReadsUpToFourCharacters) { EXPECT_EQ(GetParam().code, c2o(GetParam().text)); }

// Text is read up to four characters or a comma and padded with spaces, so "ab,cd" gives
// 0x61622020; four leading full stops give 0, fewer stay literal.
INSTANTIATE_TEST_SUITE_P(
    Table, C2o,
    testing::Values(C2oCase{"abcd", 0x61626364}, C2oCase{"abcdef", 0x61626364},
                    C2oCase{"ab", 0x61622020}, C2oCase{"", 0x20202020},
                    C2oCase{"ab,cd", 0x61622020}, C2oCase{",", 0x20202020},
                    C2oCase{"....", 0}, C2oCase{"....xyz", 0}, C2oCase{"...", 0x2E2E2E20},
                    C2oCase{".a..", 0x2E612E2E}, C2oCase{"a\xE9" "bc", 0x61E96263}),
    testsupport::IndexedCaseName());

// Code 0 round-trips because it prints as "...." and that reads back as 0.
TEST(FourCharCodes, PrintableCodesRoundTrip) {
    for (OSType code : {0x61626364u, 0x73656176u, 0x20414243u, 0u}) {
        char *t = o2c(code);
        EXPECT_EQ(code, c2o(t)) << t;
        std::free(t);
    }
    char *t = o2c(0x2E2E2E2E);  // four full stops read back as 0
    EXPECT_EQ(0u, c2o(t));
    std::free(t);
}

// The last four characters are read as c2o reads text: "ab,cd" ends in "b,cd", which stops at the
// comma, giving 0x62202020.
TEST(FourCharCodes, LastFourChars) {
    EXPECT_EQ(0x61626364u, nr_last_four_chars("name.abcd"));
    EXPECT_EQ(0u, nr_last_four_chars("x...."));
    EXPECT_EQ(0x62202020u, nr_last_four_chars("ab,cd"));
    EXPECT_EQ(0x61622020u, nr_last_four_chars("ab"));  // shorter: read whole, padded
}

}  // namespace
