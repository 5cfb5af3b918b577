// nr_printable_path: control bytes and bytes that are not valid UTF-8 become
// visible escapes; everything else stays byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

std::string Shown(const std::string &path) {
    char *s = nr_printable_path(path.c_str());
    if (s == nullptr) return "(null)";
    std::string out(s);
    std::free(s);
    return out;
}

TEST(PrintablePath, EscapesWhatATerminalCouldObey) {
    struct Case {
        std::string path, shown;
    } const cases[] = {
        {"", ""},
        {"examples/video_settings.st", "examples/video_settings.st"},
        {"/tmp/a b/~!@#$%^&*()_+{}|:\"<>?`-=[];',./\\", "/tmp/a b/~!@#$%^&*()_+{}|:\"<>?`-=[];',./\\"},
        {"line\nbreak", "line\\x0abreak"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},
        // One-byte C1 controls and other bytes that begin no valid sequence.
        {"a\x9b" "31m", "a\\x9b31m"},
        {"\x80\xbf\xc0\xc1\xf5\xff", "\\x80\\xbf\\xc0\\xc1\\xf5\\xff"},
        // C1 controls written in UTF-8 (U+0080 to U+009F).
        {"\xc2\x80\xc2\x9b\xc2\x9f", "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
        // Valid UTF-8 of every length stays, U+00A0 included.
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\xf4\x8f\xbf\xbf", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\xf4\x8f\xbf\xbf"},
        // Overlong forms, surrogates, past U+10FFFF, cut short.
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xf0\x9f\x8e" "x", "\\xf0\\x9f\\x8ex"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.shown, Shown(c.path)) << c.shown;
}

TEST(PrintablePath, NullGivesNull) {
    EXPECT_EQ(nullptr, nr_printable_path(nullptr));
    EXPECT_EQ(nullptr, nr_printable_name(nullptr));
}

std::string Name(const std::string &path) {
    char *s = nr_printable_name(path.c_str());
    if (s == nullptr) return "(null)";
    std::string out(s);
    std::free(s);
    return out;
}

// The unambiguous form escapes the backslash too, so that names that
// differ print differently; the path form, which the plain listing keeps,
// prints these pairs alike.
TEST(PrintableName, NamesThatDifferPrintDifferently) {
    struct Case {
        std::string a, b;
    } const pairs[] = {
        {"a\nb", "a\\x0ab"},
        {"\xff", "\\xff"},
        {"\x1b[0m", "\\x1b[0m"},
        {"\xc2\x9b", "\\xc2\\x9b"},
    };
    for (const Case &c : pairs) {
        EXPECT_EQ(Shown(c.a), Shown(c.b));
        EXPECT_NE(Name(c.a), Name(c.b)) << Name(c.a);
    }
    struct Form {
        std::string path, name;
    } const forms[] = {
        {"plain/name.st", "plain/name.st"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\x0ab"},
        {"a\\x0ab", "a\\\\x0ab"},
        {"\xff\\", "\\xff\\\\"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const Form &f : forms) EXPECT_EQ(f.name, Name(f.path)) << f.path;
}

}  // namespace

// The library's one UTF-8 check, which decides whether a JSON string can
// hold a name exactly.
TEST(Utf8, WholeSequencesOnly) {
    struct Case {
        std::string bytes;
        int utf8;
    } const cases[] = {
        {"", 1},
        {std::string("a\0b", 3), 1},
        {"\xc2\xa0\xe2\x82\xac\xf0\x9f\x8e\xac\xf4\x8f\xbf\xbf", 1},
        {"\xc0\xaf", 0},          // overlong
        {"\xe0\x80\xaf", 0},      // overlong
        {"\xed\xa0\x80", 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xe2\x82", 0},          // cut short
        {"a\x80", 0},             // a lone continuation byte
    };
    for (const Case &c : cases) EXPECT_EQ(c.utf8, nr_is_utf8(c.bytes.data(), c.bytes.size())) << Name(c.bytes);
}
