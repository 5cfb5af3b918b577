// Runs the built tessik's verbs (--get, --set, --remove, --check, --diff) on
// small containers built here and compares standard output, standard error,
// the exit status and, for edits, the file's bytes afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

// A four-byte type whose first three bytes are NUL. The length argument is needed because a plain
// literal would end at the first NUL. Paths name this type with \x escapes, and JSON names it
// "0x00000001".
const std::string kNul1 = std::string("\0\0\0\1", 4);

// Every kind of step the paths know: nested types, one type twice with
// different IDs, a type with NUL bytes, one with the escaped characters.
std::vector<std::string> Top(const std::string &imag3 = "three") {
    // The order matters, because Replaced, Inserted and the Diff cases address atoms by index
    // here: 0 vide, 1 sprt[1], 2 sprt[3], 3 the NUL type, 4 a/b[, 5 neg, 6 i64, 7 name, 8 none.
    // The Get cases read these values back: qual's 00000300 is 768 as int, neg's ff fe is -2 as
    // int and 65534 as uint, and i64's eight bytes are -9223372036854775807.
    return {
        Parent("vide", 1, {Parent("sptl", 1, {Atom("cdec", 1, "avc1"), Atom("qual", 1, BE32(0x300))})}),
        Parent("sprt", 1, {Atom("imag", 1, "one")}),
        Parent("sprt", 3, {Atom("imag", 1, imag3)}),
        Atom(kNul1, 5, "nul"),
        Atom("a/b[", 1, "odd"),
        Atom("neg ", 1, "\xff\xfe"),
        Atom("i64 ", 1, std::string("\x80\0\0\0\0\0\0\1", 8)),
        Atom("name", 2, "HD 1080p"),
        Atom("none", 1, ""),
    };
}
// With the default, Fixture() is the unchanged input a VerbCase starts from. Fixture("3") is what
// setting sprt[3]/imag to text:3 must produce.
std::string Fixture(const std::string &imag3 = "three") { return Container(Top(imag3)); }

// The fixture as a JSON document, written by hand (offsets and sizes are
// left out: an import computes them), with sprt[3]/imag's data in hex.
std::string FixtureJson(const std::string &imag3_hex = "7468726565") {
    // This must describe the same tree as Fixture(), because the JsonInput diff cases expect no
    // difference between the two. The raw string is cut to splice imag3_hex in. Its default is the
    // same data as Top's default "three", so FixtureJson("33") pairs with Fixture("3").
    return R"({"root": {"type": "sean", "id": 1, "children": [
  {"type": "vide", "id": 1, "children": [{"type": "sptl", "id": 1, "children": [
    {"type": "cdec", "id": 1, "data": "61766331"}, {"type": "qual", "id": 1, "data": "00000300"}]}]},
  {"type": "sprt", "id": 1, "children": [{"type": "imag", "id": 1, "data": "6f6e65"}]},
  {"type": "sprt", "id": 3, "children": [{"type": "imag", "id": 1, "data": ")" +
           imag3_hex + R"("}]},
  {"type": "0x00000001", "id": 5, "data": "6e756c"},
  {"type": "a/b[", "id": 1, "data": "6f6464"},
  {"type": "neg ", "id": 1, "data": "fffe"},
  {"type": "i64 ", "id": 1, "data": "8000000000000001"},
  {"type": "name", "id": 2, "data": "4844203130383070"},
  {"type": "none", "id": 1, "data": ""}
]}}
)";
}

// sprt[3] of the fixture as --get prints it (the same offsets whether the
// input is the container or its document).
const std::string kSprt3Json =
    "{\"offset\": 163, \"size\": 45, \"type\": \"sprt\", \"id\": 3, \"children\": [\n"
    "  {\"offset\": 183, \"size\": 25, \"type\": \"imag\", \"id\": 1, \"data\": \"7468726565\", \"text\": \"three\"}\n"
    "]}\n";

// A parent whose children have a NUL type and no data.
std::string Kids() { return Container({Parent("kids", 1, {Atom(kNul1, 5, "nul"), Atom("leaf", 2, "")})}); }

// The fixture's top-level atoms with one replaced (or removed, when `atom`
// is empty), or one more inserted before `index`.
std::string Replaced(size_t index, const std::string &atom) {
    // Top() is copied so the change stays local. The index counts from 0 in Top's order, so
    // Replaced(7, ...) changes name and Replaced(2, "") drops sprt[3].
    auto top = Top();
    // The cast turns the unsigned index into the iterator's signed offset. An empty atom string is
    // taken as the request to erase rather than replace.
    if (atom.empty()) top.erase(top.begin() + static_cast<long>(index));
    else top[index] = atom;
    return Container(top);
}
// The index may equal Top's size, nine, which appends. Inserted(9, ...) puts the atom after none,
// where set_creates_parents expects its new parent, while Inserted(1, ...) places it between vide
// and sprt[1].
std::string Inserted(size_t index, const std::string &atom) {
    auto top = Top();
    top.insert(top.begin() + static_cast<long>(index), atom);
    return Container(top);
}

// The expected standard output of --version. Its host part comes from the TESSIK_BUILD_HOST macro,
// so the expected text follows the build. version_first expects it with status 1 even when --get
// is also given.
const std::string kBanner = std::string("\n:\n:  src/tessik version 2.0-[404] 2006.03.15-01:00:17\n:  built on ") +
                            TESSIK_BUILD_HOST + "\n:  pellorkit tools for settings files, by the tessik developers\n:\n";

// What follows a command line error: the mode's usage and where to read more.
const std::string kMore = "Run 'tessik --usage' for every mode, or 'man tessik' for the details.\n";
// Appended after a --get command line error. Like every usage text here, it ends in kMore.
const std::string kGetUsage =
    "usage: tessik --get=PATH [--as=KIND] FILE\n       KIND: hex (the default), text, raw, int, uint, type, value or words\n" + kMore;
// The edit modes' usage, printed after a bare or empty --set, --remove or --output value.
const std::string kEditUsage = "usage: tessik --set=PATH=KIND:VALUE | --remove=PATH ... [--parents] [--json] [--output=OUT] FILE\n"
                               "       KIND: hex, text, int8, int16, int32, int64, type or file\n" + kMore;
// Printed after a bare or empty --diff value.
const std::string kDiffUsage = "usage: tessik --diff=OLD NEW\n" + kMore;
// The full list of modes, printed when verbs conflict, as in two_verbs. Each line is compared
// exactly, so any change to the tool's usage text must appear here too.
const std::string kAllUsage = "usage: tessik [--verbosity=N] FILE\n"
                              "       tessik --json [--values] [--output=OUT] FILE\n"
                              "       tessik FILE --output=OUT\n"
                              "       tessik --get=PATH [--as=KIND] FILE\n"
                              "       tessik --set=PATH=KIND:VALUE | --remove=PATH ... [--parents] [--json] [--output=OUT] FILE\n"
                              "       tessik --check [--strict] FILE\n"
                              "       tessik --check [--strict] [--json | --html=REPORT] [-j N] [-r] FILE...\n"
                              "       tessik --salvage [--json] FILE --output=OUT\n"
                              "       tessik --salvage --movie [--json] MOVIE --output=OUT\n"
                              "       tessik --diff=OLD NEW\n"
                              "       tessik --movie [--json | --extract=DIR | --images=DIR | --frames=DIR] [--force] MOVIE\n"
                              "       tessik --movie --video=OUT [--codec=NAME] [--track=N] [--force] MOVIE\n"
                              "       tessik --html [--movie] [--output=OUT] FILE\n"
                              "       tessik --movie --container=SEL [--get=PATH | --set=PATH=KIND:VALUE | --remove=PATH ... | "
                              "--replace=FILE | --json | --check | --diff=OLD | --explain] [--output=OUT] MOVIE\n"
                              "       tessik --images=DIR [--force] FILE\n"
                              "       tessik --explain [--movie] FILE\n"
                              "       tessik --summary [--json] FILE\n"
                              "       tessik --export=SETTINGS [--force] [--ffmpeg=PATH] [--dry-run [--json]] IN OUT\n"
                              "       tessik --settings-from=MOVIE [--force] --output=OUT\n"
                              "       tessik --usage | --help | --version | --man\n" + kMore;

// "@F" in arguments and expected texts is the input's path, "@O" the other
// file's; "@D" the test folder.
struct VerbCase {
    // Used as the test's name suffix and as the base of its input file's name. It must therefore
    // be letters, digits and underscores, as gtest requires of parameter names.
    const char *name;
    // Arguments after the binary name. Fill replaces @F, @O and @D in them before the run.
    std::vector<std::string> args;
    // The exact expected standard output, compared whole after Fill.
    std::string out;
    // The exact expected standard error, also filled, so messages can name the input as @F.
    std::string err;
    // The expected exit status. The cases use 0 for success, 1 for a failing verb, a found
    // difference or a strict warning, and 2 for command line misuse and for inputs a diff or check
    // cannot read as settings.
    int status;
    // Initialised per case, so a case that gives no input runs on the fixture.
    std::string input = Fixture();
    // An empty string cannot also mean "the file became empty", so a case that expects a change
    // names the whole new container.
    std::string after = "";  // the input's bytes afterwards; empty: unchanged
    // When this is empty, no other file is written and @O becomes an empty string.
    std::string other = "";  // bytes of @O, when given
};

// gtest prints a parameter through this overload on failure, so a failing case is shown by its
// name instead of a dump of its bytes.
void PrintTo(const VerbCase &c, std::ostream *os) { *os << c.name; }

// s is taken by value and returned changed. Tokens are replaced in the order @F, @O, @D.
std::string Fill(std::string s, const std::string &input, const std::string &other) {
    for (const auto &[token, value] : {std::pair<std::string, std::string>{"@F", input}, {"@O", other}, {"@D", TempDir()}}) {
        // The next search starts after the inserted value, so a value that itself contains a token
        // is never expanded again. With an empty value the token is gone, so searching at the same
        // place still moves on. Example: "--diff=@O" with other "/t/x.other" becomes
        // "--diff=/t/x.other".
        for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
            s.replace(at, token.size(), value);
    }
    return s;
}

// The result of one run: standard output, the captured standard error, and the exit status.
struct FullRun {
    std::string out;
    std::string err;
    int status;
};

// With stdout_full, standard output goes to /dev/full, where every write fails with "No space left
// on device". This tests how the tool reports a failed write.
FullRun RunVerb(const std::vector<std::string> &args, bool stdout_full = false) {
    // One fixed file serves every run and is truncated at each open. Two runs at once would share
    // it, and its contents are read right after the run.
    const std::string err_path = TempDir() + "/tool-stderr";
    // The callback given to RunTessik sets up the descriptors: standard error is sent into
    // err_path. Each opened descriptor is closed after dup2, since descriptor 2 (or 1) now refers
    // to the same file.
    const ToolRun run = RunTessik(args, [&] {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        if (stdout_full) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            close(full);
        }
    });
    // Standard output comes from RunTessik's own capture, and standard error from the file.
    return FullRun{run.out, ReadFile(err_path), run.status};
}

// Each INSTANTIATE_TEST_SUITE_P below feeds its VerbCase list into the one test body that follows.
class Verb : public testing::TestWithParam<VerbCase> {};

// Writes the case's files, runs the tool once and checks four results. A case passes only if
// standard output, standard error, the status and the input's bytes all match.
TEST_P(Verb, OutputsAndExits) {
    const VerbCase &c = GetParam();
    // The path WriteFile returns is the one put on the command line, named after the case.
    const std::string input = WriteFile(std::string(c.name) + ".st", c.input);
    // Without other bytes, no second file exists and @O fills in as an empty string.
    const std::string other = c.other.empty() ? "" : WriteFile(std::string(c.name) + ".other", c.other);
    std::vector<std::string> args;
    for (const auto &a : c.args) args.push_back(Fill(a, input, other));
    const FullRun run = RunVerb(args);
    // Expected texts are filled with the same paths, since the messages quote them.
    EXPECT_EQ(Fill(c.out, input, other), run.out);
    EXPECT_EQ(Fill(c.err, input, other), run.err);
    EXPECT_EQ(c.status, run.status);
    // This check runs for every case, so each failing edit and each read-only verb is also shown
    // to leave the input's bytes as they were.
    EXPECT_EQ(c.after.empty() ? c.input : c.after, ReadFile(input));
}

// Paths are steps joined by '/', and a leading slash is allowed. A step without [ID] takes the
// first atom of its type, so sprt/imag reads "one". Bad-path messages count characters from 1
// after "--get=": in "vide//cdec" the second slash is character 6. A parent prints as JSON
// whatever --as says. Offsets follow from a 12-byte container header and 20-byte atom headers:
// sprt[3] sits at 163, and its imag at 183 = 163 + 20, sized 20 + 5 = 25.
INSTANTIATE_TEST_SUITE_P(
    Get, Verb,
    testing::Values(
        VerbCase{"hex_default", {"--get=vide/sptl/cdec", "@F"}, "61766331\n", "", 0},
        VerbCase{"leading_slash", {"--get=/vide/sptl/qual", "@F"}, "00000300\n", "", 0},
        VerbCase{"as_text", {"--as=text", "--get=name", "@F"}, "HD 1080p\n", "", 0},
        VerbCase{"as_raw", {"--get=neg ", "--as=raw", "@F"}, "\xff\xfe", "", 0},
        VerbCase{"as_type", {"--get=vide/sptl/cdec", "--as=type", "@F"}, "avc1\n", "", 0},
        VerbCase{"as_int_negative", {"--get=neg ", "--as=int", "@F"}, "-2\n", "", 0},
        VerbCase{"as_uint", {"--get=neg ", "--as=uint", "@F"}, "65534\n", "", 0},
        VerbCase{"as_int_64", {"--get=i64 ", "--as=int", "@F"}, "-9223372036854775807\n", "", 0},
        VerbCase{"as_int_32", {"--get=vide/sptl/qual", "--as=int", "@F"}, "768\n", "", 0},
        VerbCase{"empty_leaf", {"--get=none", "@F"}, "\n", "", 0},
        VerbCase{"empty_leaf_raw", {"--get=none", "--as=raw", "@F"}, "", "", 0},
        VerbCase{"first_of_type", {"--get=sprt/imag", "--as=text", "@F"}, "one\n", "", 0},
        VerbCase{"by_id", {"--get=sprt[3]/imag", "--as=text", "@F"}, "three\n", "", 0},
        VerbCase{"nul_type", {"--get=\\x00\\x00\\x00\\x01", "--as=text", "@F"}, "nul\n", "", 0},
        VerbCase{"nul_type_with_id", {"--get=\\x00\\x00\\x00\\x01[5]", "--as=text", "@F"}, "nul\n", "", 0},
        VerbCase{"escaped_type", {"--get=a\\/b\\[", "--as=text", "@F"}, "odd\n", "", 0},
        VerbCase{"root_of_empty_container", {"--get=/", "@F"}, "\n", "", 0, Container({})},
        VerbCase{"parent_as_json", {"--get=sprt[3]", "@F"}, kSprt3Json, "", 0},
        VerbCase{"parent_ignores_as", {"--get=sprt[3]", "--as=text", "@F"}, kSprt3Json, "", 0},
        VerbCase{"parent_with_nul_type_and_empty_leaf", {"--get=kids", "@F"},
                 "{\"offset\": 32, \"size\": 63, \"type\": \"kids\", \"id\": 1, \"children\": [\n"
                 "  {\"offset\": 52, \"size\": 23, \"type\": \"0x00000001\", \"id\": 5, \"data\": \"6e756c\", \"text\": \"nul\"},\n"
                 "  {\"offset\": 75, \"size\": 20, \"type\": \"leaf\", \"id\": 2, \"data\": \"\"}\n"
                 "]}\n",
                 "", 0, Kids()},
        VerbCase{"damaged_parent", {"--get=bad ", "@F"},
                 "{\"offset\": 54, \"size\": 40, \"type\": \"bad \", \"id\": 7, \"children\": []}\n",
                 "tessik: @F: 'bad ' is damaged, at byte 74: child 1 of 1 of atom 'bad '[7] claims 999 bytes, but its "
                 "parent has 20 left; the atoms after the damage are left out; run tessik --check\n",
                 1, Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x   ", 1, "", 0, 999)})})},
        VerbCase{"missing_id", {"--get=sprt[2]/imag", "@F"}, "",
                 "tessik: @F: no atom at 'sprt[2]/imag': no 'sprt[2]' under the root\n", 1},
        VerbCase{"missing_deep", {"--get=vide/sptl/xxxx", "@F"}, "",
                 "tessik: @F: no atom at 'vide/sptl/xxxx': no 'xxxx' under 'vide/sptl'\n", 1},
        VerbCase{"missing_named_with_escapes", {"--get=\\x00\\x00\\x00\\x02", "@F"}, "",
                 "tessik: @F: no atom at '0x00000002': no '0x00000002' under the root\n", 1},
        VerbCase{"int_of_5_bytes", {"--get=sprt[3]/imag", "--as=int", "@F"}, "",
                 "tessik: @F: 'sprt[3]/imag' holds 5 bytes; --as=int reads 1, 2, 4 or 8\n", 1},
        VerbCase{"int_of_3_bytes", {"--get=a\\/b\\[", "--as=uint", "@F"}, "",
                 "tessik: @F: 'a\\/b\\[' holds 3 bytes; --as=uint reads 1, 2, 4 or 8\n", 1},
        VerbCase{"type_of_2_bytes", {"--get=neg ", "--as=type", "@F"}, "",
                 "tessik: @F: 'neg ' holds 2 bytes; --as=type reads 4\n", 1},
        VerbCase{"unknown_as", {"--get=name", "--as=octal", "@F"}, "",
                 "tessik: --as=octal: use hex, text, raw, int, uint, type, value or words\n", 1},
        VerbCase{"short_type", {"--get=vide/spt", "@F"}, "",
                 "tessik: @F: --get=vide/spt: bad path: character 9 (end): a type has exactly four bytes; nor is 'spt' "
                 "a name of an atom here: version of the writing component (vers), spatial settings (s"
                 "ptl), temporal settings (tprl), data rate settings (drat), colour table (clut), codec flags (cflg), codec settings (cdec), codec manufacturer (cmfr), force key value (ksim), preference flags (pref), compression list (ctyl), available compression list (avai), allow frame reordering (bfra), multi-pass encoding (mpes)\n",
                 1},
        VerbCase{"long_type", {"--get=video", "@F"}, "",
                 "tessik: @F: --get=video: bad path: character 5 ('o'): a type has exactly four bytes; nor is 'video' a "
                 "name of an atom here: export video (envi), export sound (enso), DV export as NTSC (dvcv), DV audio locked (lock), DV format (dvcf)\n",
                 1},
        VerbCase{"empty_step", {"--get=vide//cdec", "@F"}, "",
                 "tessik: @F: --get=vide//cdec: bad path: character 6 ('/'): a type is missing here\n", 1},
        VerbCase{"bad_escape", {"--get=ab\\q1", "@F"}, "",
                 "tessik: @F: --get=ab\\q1: bad path: character 4 ('q'): unknown escape; use \\xHH, \\\\, \\/ or \\[\n", 1},
        VerbCase{"bad_hex_escape", {"--get=ab\\x0g", "@F"}, "",
                 "tessik: @F: --get=ab\\x0g: bad path: character 6 ('g'): \\x needs two hex digits\n", 1},
        VerbCase{"bad_id", {"--get=sprt[x]", "@F"}, "",
                 "tessik: @F: --get=sprt[x]: bad path: character 6 ('x'): an ID is a decimal number\n", 1},
        VerbCase{"unclosed_id", {"--get=sprt[3", "@F"}, "",
                 "tessik: @F: --get=sprt[3: bad path: character 7 (end): an ID ends with ']'\n", 1},
        VerbCase{"id_too_big", {"--get=sprt[2147483648]", "@F"}, "",
                 "tessik: @F: --get=sprt[2147483648]: bad path: character 6 ('2'): the ID does not fit in 32 bits\n", 1},
        VerbCase{"after_id", {"--get=sprt[3]x", "@F"}, "",
                 "tessik: @F: --get=sprt[3]x: bad path: character 8 ('x'): a step ends with '/' or the end of the path\n", 1},
        VerbCase{"missing_in_damaged_file", {"--get=vide", "@F"}, "",
                 "tessik: @F: no atom at 'vide': no 'vide' under the root, and the file is damaged; run tessik --check\n", 1,
                 Fixture().substr(0, 100)},
        VerbCase{"root_of_truncated_file", {"--get=/", "@F"}, "",
                 "tessik: @F: the root cannot be read: damaged container, at byte 12: the root atom claims " +
                     std::to_string(Fixture().size() - 12) + " bytes, but the file has 88 left; run tessik --check\n",
                 1, Fixture().substr(0, 100)},
        VerbCase{"missing_file", {"--get=name", "@D/nothing.st"}, "",
                 "tessik: @D/nothing.st: No such file or directory\n", 1},
        VerbCase{"no_file", {"--get=name"}, "", "tessik: name the settings file to work on\n" + kGetUsage, 2},
        VerbCase{"two_verbs", {"--get=name", "--check", "@F"}, "",
                 "tessik: use one of --get, --set/--remove, --check and --diff at a time\n" + kAllUsage, 2},
        VerbCase{"version_first", {"--get=name", "--version", "@F"}, kBanner, "", 1}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// All edits of one run are applied together or not at all. When any step fails, the message ends
// "nothing was written", and the default `after` checks that the bytes are unchanged. Arguments
// apply in order, so setting then removing tmp leaves the file as it was. int8 accepts -128 to
// 255, so both signed and unsigned byte values fit, and int16:-2 stores ff fe.
INSTANTIATE_TEST_SUITE_P(
    Edit, Verb,
    testing::Values(
        VerbCase{"set_keeps_place_and_id", {"--set=sprt[3]/imag=text:3", "@F"}, "", "", 0, Fixture(), Fixture("3")},
        VerbCase{"set_creates_parents", {"--set=new /deep[4]/leaf=int16:-2", "--parents", "@F"}, "", "", 0, Fixture(),
                 Inserted(9, Parent("new ", 1, {Parent("deep", 4, {Atom("leaf", 1, "\xff\xfe")})}))},
        VerbCase{"set_under_empty_leaf", {"--set=none/kid =text:k", "@F"}, "", "", 0, Fixture(),
                 Replaced(8, Parent("none", 1, {Atom("kid ", 1, "k")}))},
        VerbCase{"set_nul_type", {"--set=\\x00\\x00\\x00\\x01=hex:00FF", "@F"}, "", "", 0, Fixture(),
                 Replaced(3, Atom(kNul1, 5, std::string("\0\xff", 2)))},
        VerbCase{"set_type_value", {"--set=name=type:a\\/b\\[", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, "a/b["))},
        VerbCase{"set_int8_max", {"--set=name=int8:255", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, "\xff"))},
        VerbCase{"set_int8_min", {"--set=name=int8:-128", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, "\x80"))},
        VerbCase{"set_int32", {"--set=name=int32:305419896", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, "\x12\x34\x56\x78"))},
        VerbCase{"set_int64", {"--set=name=int64:-1", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, std::string(8, '\xff')))},
        VerbCase{"set_empty_text", {"--set=name=text:", "@F"}, "", "", 0, Fixture(), Replaced(7, Atom("name", 2, ""))},
        VerbCase{"remove_by_id", {"--remove=sprt[3]", "@F"}, "", "", 0, Fixture(), Replaced(2, "")},
        VerbCase{"remove_nested", {"--remove=vide/sptl", "@F"}, "", "", 0, Fixture(), Replaced(0, Parent("vide", 1, {}))},
        VerbCase{"in_order_set_then_remove", {"--set=tmp /leaf=hex:01", "--remove=tmp ", "--parents", "@F"}, "", "", 0},
        VerbCase{"in_order_remove_then_set", {"--remove=sprt[3]", "--set=sprt[3]/imag=text:new", "--parents", "@F"}, "", "", 0, Fixture(),
                 [] {
                     // Removing sprt[3] and setting it again makes a new sprt[3]. The expected
                     // container puts it at index 1, before the remaining sprt[1], rather than
                     // where the old one stood or at the end.
                     auto top = Top();
                     top.erase(top.begin() + 2);
                     top.insert(top.begin() + 1, Parent("sprt", 3, {Atom("imag", 1, "new")}));
                     return Container(top);
                 }()},
        VerbCase{"later_failure_writes_nothing", {"--set=name=text:changed", "--remove=nope", "@F"}, "",
                 "tessik: @F: --remove=nope: no atom at 'nope': no 'nope' under the root; nothing was written\n", 1},
        VerbCase{"set_in_truncated_file", {"--set=abcd=hex:00", "@F"}, "",
                 "tessik: @F: --set=abcd=hex:00: the container is damaged, at byte 12: the root atom claims " +
                     std::to_string(Fixture().size() - 12) +
                     " bytes, but the file has 88 left; run tessik --check; nothing was written\n",
                 1, Fixture().substr(0, 100)},
        VerbCase{"set_on_parent", {"--set=vide=hex:00", "@F"}, "",
                 "tessik: @F: --set=vide=hex:00: 'vide' has 1 children; only a leaf takes a value; nothing was written\n", 1},
        VerbCase{"set_under_data", {"--set=name/kid =hex:00", "@F"}, "",
                 "tessik: @F: --set=name/kid =hex:00: 'name' holds data, so it cannot take children; nothing was written\n", 1},
        VerbCase{"set_root", {"--set=/=hex:00", "@F"}, "",
                 "tessik: @F: --set=/=hex:00: the root takes no value; name an atom under it; nothing was written\n", 1},
        VerbCase{"remove_root", {"--remove=/", "@F"}, "",
                 "tessik: @F: --remove=/: the root cannot be removed; nothing was written\n", 1},
        VerbCase{"remove_missing", {"--remove=sprt[9]", "@F"}, "",
                 "tessik: @F: --remove=sprt[9]: no atom at 'sprt[9]': no 'sprt[9]' under the root; nothing was written\n", 1},
        VerbCase{"odd_hex", {"--set=name=hex:abc", "@F"}, "",
                 "tessik: @F: --set=name=hex:abc: hex: needs an even number of hex digits\n", 1},
        VerbCase{"not_hex", {"--set=name=hex:0z", "@F"}, "",
                 "tessik: @F: --set=name=hex:0z: hex: character 2 is not a hex digit\n", 1},
        VerbCase{"int8_too_big", {"--set=name=int8:256", "@F"}, "",
                 "tessik: @F: --set=name=int8:256: 256 does not fit in 8 bits: int8 takes -128 to 255\n", 1},
        VerbCase{"int16_too_small", {"--set=name=int16:-32769", "@F"}, "",
                 "tessik: @F: --set=name=int16:-32769: -32769 does not fit in 16 bits: int16 takes -32768 to 65535\n", 1},
        VerbCase{"int64_too_big", {"--set=name=int64:18446744073709551616", "@F"}, "",
                 "tessik: @F: --set=name=int64:18446744073709551616: 18446744073709551616 does not fit in 64 bits: int64 takes -9223372036854775808 to 18446744073709551615\n", 1},
        VerbCase{"not_a_number", {"--set=name=int32:12a", "@F"}, "",
                 "tessik: @F: --set=name=int32:12a: '12a' is not an integer: give decimal digits or 0x and hex digits, with a sign if need be\n", 1},
        VerbCase{"type_too_long", {"--set=name=type:abcde", "@F"}, "",
                 "tessik: @F: --set=name=type:abcde: type: character 5 ('e'): a type has exactly four bytes\n", 1},
        VerbCase{"unknown_kind", {"--set=name=float:1", "@F"}, "",
                 "tessik: @F: --set=name=float:1: unknown kind 'float'; use hex:, text:, pstring:, int8:, int16:, int32:, int64:, fixed:, ufixed:, bool:, type:, value: or file:\n", 1},
        VerbCase{"no_kind", {"--set=name=5", "@F"}, "",
                 "tessik: @F: --set=name=5: the value needs a kind: hex:, text:, pstring:, int8:, int16:, int32:, int64:, fixed:, ufixed:, bool:, type:, value: or file:\n", 1},
        VerbCase{"no_value", {"--set=name", "@F"}, "", "tessik: @F: --set=name: give PATH=KIND:VALUE\n", 1},
        VerbCase{"missing_value_file", {"--set=name=file:@D/none", "@F"}, "",
                 "tessik: @F: --set=name=file:@D/none: cannot read '@D/none': No such file or directory\n", 1},
        VerbCase{"bad_set_path", {"--set=na=text:x", "@F"}, "",
                 "tessik: @F: --set=na=text:x: bad path: character 3 (end): a type has exactly four bytes; nor is 'na' a "
                 "name of an atom here: export video (envi), export sound (enso), DV export as NTSC (dvcv), DV audio locked (lock), DV format (dvcf)\n",
                 1}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// As the slack case reports, "wxyz" at 32 holds a 22-byte leaf from 52 to 74, then "zz". Those two
// bytes, left over after its one counted child, are reported at offset 74.
std::string WithSlack() { return Container({Atom("wxyz", 7, Atom("leaf", 1, "ab") + "zz", 1)}); }
// "good" spans 32 to 54 (a 20-byte header plus "ok"), so "bad " starts at 54 and its child at 74.
// Of bad's 40 bytes, 20 remain for that child, which claims 999. The expected messages name the
// one-letter type 'x   '.
std::string Overrun() { return Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x", 1, "", 0, 999)})}); }

// Findings go to standard output as "FILE: warning:" or "FILE: error:" lines. Warnings alone leave
// status 0 unless --strict makes it 1; errors give 1; a file that is not a settings file gives 2.
// In truncated, the 100-byte cut leaves the root at 12 claiming Fixture().size() - 12 bytes, which
// is Fixture().size() - 100 more than the file holds.
INSTANTIATE_TEST_SUITE_P(
    Check, Verb,
    testing::Values(
        VerbCase{"sound", {"--check", "@F"}, "", "", 0},
        VerbCase{"sound_strict", {"--check", "--strict", "@F"}, "", "", 0},
        VerbCase{"empty_container", {"--check", "@F"}, "", "", 0, Container({})},
        VerbCase{"trailing", {"--check", "@F"},
                 "@F: warning: 3 bytes at offset " + std::to_string(Fixture().size()) + " after the root atom belong to no atom\n",
                 "", 0, Fixture() + "abc"},
        VerbCase{"trailing_strict", {"--check", "--strict", "@F"},
                 "@F: warning: 3 bytes at offset " + std::to_string(Fixture().size()) + " after the root atom belong to no atom\n",
                 "", 1, Fixture() + "abc"},
        VerbCase{"slack", {"--check", "@F"},
                 "@F: warning: 2 bytes at offset 74 after the last child of atom 'wxyz'[7] at offset 32 belong to no atom\n",
                 "", 0, WithSlack()},
        VerbCase{"overrun", {"--check", "@F"},
                 "@F: error: atom 'x   '[1] at offset 74 claims 999 bytes, but its parent 'bad '[7] has 20 left\n", "", 1, Overrun()},
        VerbCase{"count_too_high", {"--check", "@F"},
                 "@F: error: atom 'many'[2] counts 3 children, but its data ends at offset 74 after child 1\n", "", 1,
                 Container({Atom("many", 2, Atom("leaf", 1, "ab"), 3)})},
        VerbCase{"header_does_not_fit", {"--check", "@F"},
                 "@F: error: child 1 of atom 'tiny'[1] at offset 52 needs a 20-byte header, but its parent has 10 bytes left\n"
                 "@F: error: atom 'tiny'[1] counts 2 children; children 2 to 2 are not read\n", "", 1,
                 Container({Atom("tiny", 1, "0123456789", 2)})},
        VerbCase{"every_problem", {"--check", "@F"},
                 "@F: error: atom 'x   '[1] at offset 74 claims 999 bytes, but its parent 'bad '[7] has 20 left\n"
                 "@F: error: atom 'many'[2] counts 3 children, but its data ends at offset 136 after child 1\n", "", 1,
                 Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x", 1, "", 0, 999)}), Atom("many", 2, Atom("leaf", 1, "ab"), 3)})},
        // A root cut short says where, as every other line does.
        VerbCase{"truncated", {"--check", "@F"},
                 "@F: error: the root atom at offset 12 claims " + std::to_string(Fixture().size() - 12) +
                     " bytes, but the file ends " + std::to_string(Fixture().size() - 100) + " bytes before it does\n",
                 "", 1, Fixture().substr(0, 100)},
        VerbCase{"too_short", {"--check", "@F"},
                 "@F: error: the file is 20 bytes long, too short for the 20-byte header of the root atom at offset 12\n",
                 "", 1, Fixture().substr(0, 20)},
        VerbCase{"header_only", {"--check", "@F"},
                 "@F: error: the file is 12 bytes long, too short for the 20-byte header of the root atom at offset 12\n",
                 "", 1, Fixture().substr(0, 12)},
        VerbCase{"header_cut_short", {"--check", "@F"},
                 "@F: error: the file is 5 bytes long, too short for the 12-byte container header at offset 0\n", "", 1,
                 Fixture().substr(0, 5)},
        // No bytes at all are no settings file, alone as in a batch.
        VerbCase{"empty_file", {"--check", "@F"}, "@F: error: not a settings file: the file is empty\n", "", 2, ""},
        VerbCase{"text_file", {"--check", "@F"},
                 "@F: error: not a settings file: its first bytes are not the zeros that begin a container header, "
                 "and the file is 6 bytes long, too short for the 12-byte container header at offset 0\n",
                 "", 2, "hello\n"},
        VerbCase{"root_smaller_than_its_header", {"--check", "@F"},
                 "@F: error: the root atom at offset 12 claims 7 bytes, less than its 20-byte header\n", "", 1,
                 std::string(12, '\0') + Atom("sean", 1, "", 0, 7)},
        VerbCase{"missing_file", {"--check", "@D/nothing.st"}, "", "tessik: @D/nothing.st: No such file or directory\n", 1}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// Every verb reads a JSON document as its input (told apart by content,
// not by name); an edit never writes a container over it.
INSTANTIATE_TEST_SUITE_P(
    JsonInput, Verb,
    testing::Values(
        VerbCase{"get_leaf", {"--get=sprt[3]/imag", "--as=text", "@F"}, "three\n", "", 0, FixtureJson()},
        VerbCase{"get_nul_type", {"--get=\\x00\\x00\\x00\\x01[5]", "--as=text", "@F"}, "nul\n", "", 0, FixtureJson()},
        VerbCase{"get_escaped_type", {"--get=a\\/b\\[", "@F"}, "6f6464\n", "", 0, FixtureJson()},
        VerbCase{"get_parent", {"--get=sprt[3]", "@F"}, kSprt3Json, "", 0, FixtureJson()},
        VerbCase{"get_missing", {"--get=sprt[2]", "@F"}, "",
                 "tessik: @F: no atom at 'sprt[2]': no 'sprt[2]' under the root\n", 1, FixtureJson()},
        VerbCase{"get_from_bad_document", {"--get=name", "@F"}, "",
                 "tessik: @F: /root/children/0/type: a type is 4 printable characters or \"0x\" and 8 hex digits, "
                 "not a string of 3 bytes\n", 1,
                 R"({"root": {"type": "sean", "id": 1, "children": [{"type": "abc", "id": 1, "data": ""}]}})"},
        VerbCase{"check", {"--check", "--strict", "@F"}, "", "", 0, FixtureJson()},
        VerbCase{"diff_container_and_its_json", {"--diff=@O", "@F"}, "", "", 0, Fixture(), "", FixtureJson()},
        VerbCase{"diff_json_and_its_container", {"--diff=@O", "@F"}, "", "", 0, FixtureJson(), "", Fixture()},
        VerbCase{"diff_json_and_changed_container", {"--diff=@F", "@O"}, "~ sprt[3]/imag: 7468726565 -> 33\n", "", 1,
                 FixtureJson(), "", Fixture("3")},
        VerbCase{"diff_two_documents", {"--diff=@F", "@O"}, "~ sprt[3]/imag: 7468726565 -> 33\n", "", 1,
                 FixtureJson(), "", FixtureJson("33")},
        VerbCase{"diff_with_bad_document", {"--diff=@O", "@F"}, "",
                 "tessik: @O: /root/children/0/type: a type is 4 printable characters or \"0x\" and 8 hex digits, "
                 "not a string of 3 bytes\n", 2, Fixture(), "",
                 R"({"root": {"type": "sean", "id": 1, "children": [{"type": "abc", "id": 1, "data": ""}]}})"},
        VerbCase{"set_needs_output_or_json", {"--set=name=text:x", "@F"}, "",
                 "tessik: @F: a JSON document is not overwritten with a container; give --output=OUT with another "
                 "file, or --json to print the edited document\n", 1, FixtureJson()},
        VerbCase{"remove_needs_output_or_json", {"--remove=none", "@F"}, "",
                 "tessik: @F: a JSON document is not overwritten with a container; give --output=OUT with another "
                 "file, or --json to print the edited document\n", 1, FixtureJson()},
        VerbCase{"output_is_the_input", {"--set=name=text:x", "--output=@F", "@F"}, "",
                 "tessik: @F: --output names the input, a JSON document; it is not replaced by a container: give another "
                 "--output\n", 1, FixtureJson()},
        VerbCase{"bare_output", {"--set=name=text:x", "--output", "@F"}, "",
                 "tessik: --output needs a file name: --output=OUT (the value goes after '=', not after a space)\n" + kEditUsage, 2, FixtureJson()},
        VerbCase{"empty_output", {"--remove=none", "--output=", "@F"}, "",
                 "tessik: --output needs a file name: --output=OUT\n" + kEditUsage, 2}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// A verb option without its value names nothing; it is not read as "1".
// Like every command line error of these modes, it is status 2 and the
// mode's usage; a value after a space is named as the slip it is.
INSTANTIATE_TEST_SUITE_P(
    Bare, Verb,
    testing::Values(
        VerbCase{"get", {"--get", "@F"}, "", "tessik: --get needs a path: --get=PATH (the value goes after '=', not after a space)\n" + kGetUsage, 2},
        VerbCase{"get_empty", {"--get=", "@F"}, "", "tessik: --get needs a path: --get=PATH\n" + kGetUsage, 2},
        VerbCase{"remove", {"--remove", "@F"}, "", "tessik: --remove needs a path: --remove=PATH (the value goes after '=', not after a space)\n" + kEditUsage, 2},
        VerbCase{"remove_after_a_set", {"--set=name=text:x", "--remove", "@F"}, "",
                 "tessik: --remove needs a path: --remove=PATH (the value goes after '=', not after a space)\n" + kEditUsage, 2},
        VerbCase{"set", {"--set=", "@F"}, "", "tessik: --set needs a path and a value: --set=PATH=KIND:VALUE\n" + kEditUsage, 2},
        VerbCase{"diff", {"--diff", "@F"}, "", "tessik: --diff needs the old file: --diff=OLD (the value goes after '=', not after a space)\n" + kDiffUsage, 2},
        VerbCase{"diff_empty", {"--diff=", "@F"}, "", "tessik: --diff needs the old file: --diff=OLD\n" + kDiffUsage, 2}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// In the data modes the library's own report lines (errors and, at level
// 3, source locations) stay off standard output at every verbosity.
INSTANTIATE_TEST_SUITE_P(
    Verbose, Verb,
    testing::Values(
        VerbCase{"get", {"--verbosity=3", "--get=vide/sptl/cdec", "@F"}, "61766331\n", "", 0},
        VerbCase{"get_missing", {"--verbosity=3", "--get=nope", "@F"}, "",
                 "tessik: @F: no atom at 'nope': no 'nope' under the root\n", 1},
        VerbCase{"get_missing_file", {"--verbosity=3", "--get=name", "@D/nothing.st"}, "",
                 "tessik: @D/nothing.st: No such file or directory\n", 1},
        VerbCase{"diff", {"--verbosity=3", "--diff=@F", "@O"}, "~ sprt[3]/imag: 7468726565 -> 33\n", "", 1, Fixture(), "",
                 Fixture("3")},
        VerbCase{"diff_damaged", {"--verbosity=2", "--diff=@O", "@F"}, "",
                 "tessik: @O: damaged container, at byte 12: the root atom claims " + std::to_string(Fixture().size() - 12) +
                     " bytes, but the file has 88 left; run tessik --check on it\n",
                 2, Fixture(), "", Fixture().substr(0, 100)},
        VerbCase{"failed_save", {"--verbosity=3", "--set=name=text:x", "--output=@D/no/such/folder.st", "@F"}, "",
                 "tessik: @D/no/such/folder.st: could not save: No such file or directory; the file is as it was\n", 1},
        VerbCase{"save_over_a_device", {"--verbosity=2", "--set=name=text:x", "--output=/dev/null", "@F"}, "",
                 "tessik: /dev/null: could not save: not a regular file, which a save does not replace; the file is as "
                 "it was\n", 1}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// Returns a copy of bytes with one byte changed; `at` must lie inside the string. In
// outside_the_atoms, byte 11, the last of the 12-byte container header, becomes 1. The byte 9 past
// the first "name" in the file lands in what the diff reports as that atom's reserved fields.
std::string Patched(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

// Each difference is one line: "~" for a change, "-" for an atom only in OLD, "+" for one only in
// NEW. Paths carry an ID where a type repeats. The status is 0 when equal, 1 when different, and 2
// when either file cannot be read. In long_data_shortened, 40 bytes of 'f' give 80 hex digits,
// shown as the first 32, "...", the last 32 and the byte count.
INSTANTIATE_TEST_SUITE_P(
    Diff, Verb,
    testing::Values(
        VerbCase{"same", {"--diff=@O", "@F"}, "", "", 0, Fixture(), "", Fixture()},
        VerbCase{"changed_leaf_shows_ids_of_repeated_types", {"--diff=@F", "@O"}, "~ sprt[3]/imag: 7468726565 -> 33\n", "", 1,
                 Fixture(), "", Fixture("3")},
        VerbCase{"removed_and_added", {"--diff=@F", "@O"}, "- 0x00000001\n+ new \n", "", 1, Fixture(), "",
                 [] {
                     // The NUL-type atom at index 3 is dropped and a new atom is appended at the
                     // end, giving one "-" line and one "+" line.
                     auto top = Top();
                     top.erase(top.begin() + 3);
                     top.push_back(Atom("new ", 1, "x"));
                     return Container(top);
                 }()},
        VerbCase{"one_insert_one_line", {"--diff=@F", "@O"}, "+ zzzz\n", "", 1, Fixture(), "", Inserted(1, Atom("zzzz", 1, ""))},
        // An ID changed is one atom with both IDs, its content compared too;
        // an atom moved among its siblings is said to have moved, and only
        // it, not the siblings it passed.
        VerbCase{"id_changed", {"--diff=@F", "@O"}, "~ sprt[3] (ID): 3 -> 7\n~ sprt[3]/imag: 7468726565 -> 33\n", "", 1,
                 Fixture(), "",
                 [] {
                     // Index 2 is sprt[3]. Here it becomes sprt[7] with imag "3", so the diff
                     // reports the ID change and the data change, both under the old path.
                     auto top = Top("3");
                     top[2] = Parent("sprt", 7, {Atom("imag", 1, "3")});
                     return Container(top);
                 }()},
        VerbCase{"moved", {"--diff=@F", "@O"}, "~ name (moved): child 8 -> child 1\n", "", 1, Fixture(), "",
                 [] {
                     // rotate over [0, 8) moves element 7, name, to the front and shifts the seven
                     // before it back by one. The diff names only name, as child 8 -> child 1,
                     // counting from 1.
                     auto top = Top();
                     std::rotate(top.begin(), top.begin() + 7, top.begin() + 8);
                     return Container(top);
                 }()},
        VerbCase{"one_more_of_a_type", {"--diff=@F", "@O"}, "+ sprt[4]\n", "", 1, Fixture(), "",
                 Inserted(2, Parent("sprt", 4, {Atom("imag", 1, "four")}))},
        VerbCase{"long_data_shortened", {"--diff=@F", "@O"},
                 "~ blob: " + std::string(32, '6') + "..." + std::string(32, '6') + " (40 bytes) -> " + std::string(32, '6') +
                     "..." + std::string(30, '6') + "62 (40 bytes)\n",
                 "", 1, Container({Atom("blob", 1, std::string(40, 'f'))}), "",
                 Container({Atom("blob", 1, std::string(39, 'f') + "b")})},
        VerbCase{"leaf_becomes_parent", {"--diff=@F", "@O"}, "~ node: 78 -> (1 children)\n", "", 1,
                 Container({Atom("node", 1, "x")}), "", Container({Parent("node", 1, {Atom("leaf", 1, "")})})},
        VerbCase{"outside_the_atoms", {"--diff=@F", "@O"},
                 "~ (container header): 000000000000000000000000 -> 000000000000000000000001\n"
                 "~ name (reserved fields): 0000 00000000 -> 0001 00000000\n"
                 "~ (bytes after the root): (empty) -> 7a7a\n", "", 1, Fixture(), "",
                 Patched(Patched(Fixture(), 11, 1), Fixture().find("name") + 9, 1) + "zz"},
        VerbCase{"missing_other", {"--diff=@D/nothing.st", "@F"}, "", "tessik: @D/nothing.st: No such file or directory\n", 2},
        VerbCase{"damaged_other", {"--diff=@O", "@F"}, "", "tessik: @O: damaged container, at byte 74: child 1 of 1 of atom 'bad '[7] claims 999 bytes, but its "
                 "parent has 20 left; run tessik --check on it\n", 2,
                 Fixture(), "", Overrun()}),
    [](const testing::TestParamInfo<VerbCase> &info) { return std::string(info.param.name); });

// The file: kind takes the value file's bytes as they are, NUL and 0xff included. With --output,
// the result goes to out and the input keeps the fixture.
TEST(Verbs, SetFromAFileAndToAnOutput) {
    const std::string input = WriteFile("to_output.st", Fixture());
    const std::string value = WriteFile("value.bin", std::string("\0bin\xff", 5));
    // out does not exist before the run, so the save creates it.
    const std::string out = TempDir() + "/out.st";
    const FullRun run = RunVerb({"--set=name=file:" + value, "--output=" + out, input});
    EXPECT_EQ("", run.out + run.err);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(Fixture(), ReadFile(input));
    EXPECT_EQ(Replaced(7, Atom("name", 2, std::string("\0bin\xff", 5))), ReadFile(out));
}

TEST(Verbs, FailedSaveKeepsTheInput) {
    const std::string input = WriteFile("failed_save.st", Fixture());
    // The folder named in out does not exist, so the save fails, and the input must still hold the
    // fixture afterwards.
    const std::string out = TempDir() + "/no/such/folder.st";
    const FullRun run = RunVerb({"--set=name=text:x", "--output=" + out, input});
    EXPECT_EQ("", run.out);
    EXPECT_EQ("tessik: " + out + ": could not save: No such file or directory; the file is as it was\n", run.err);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(Fixture(), ReadFile(input));
}

// Each verb that prints must treat a failed write to standard output as failure. It exits 1, or 2
// for --diff, with exactly one message on standard error.
TEST(Verbs, FailedWriteToStdoutIsAFailure) {
    const std::string input = WriteFile("stdout_full.st", Fixture());
    const std::string other = WriteFile("stdout_full_other.st", Fixture("3"));
    const std::string warned = WriteFile("stdout_full_warned.st", Fixture() + "abc");
    const std::string json = WriteFile("stdout_full.json", FixtureJson());
    // Covers a leaf, a parent, a JSON input, a check warning, --json edit output from both input
    // forms, and diffs against both forms. args[0] labels a failing case.
    for (const auto &[args, status] : {std::pair<std::vector<std::string>, int>{{"--get=name", input}, 1},
                                       {{"--get=sprt[3]", input}, 1},
                                       {{"--get=name", json}, 1},
                                       {{"--check", warned}, 1},
                                       {{"--set=name=text:x", "--json", json}, 1},
                                       {{"--remove=none", "--json", input}, 1},
                                       {{"--diff=" + other, input}, 2},
                                       {{"--diff=" + other, json}, 2}}) {
        const FullRun run = RunVerb(args, true);
        EXPECT_EQ("tessik: could not write the output: No space left on device\n", run.err) << args[0];
        EXPECT_EQ(status, run.status) << args[0];
    }
    // The --json edits print the edited document instead of saving, so both inputs keep their
    // bytes even though the print failed.
    EXPECT_EQ(FixtureJson(), ReadFile(json));
    EXPECT_EQ(Fixture(), ReadFile(input));
}

// Two processes edit different atoms of one file at once, 50 edits each:
// every edit is applied after the other's, so all 100 are in the file.
TEST(Verbs, ConcurrentEditsAreAllKept) {
    // Each editor process runs 50 tool invocations one after another. The two editors run at the
    // same time on the one file.
    const std::string input = WriteFile("concurrent.st", Fixture());
    constexpr int kEdits = 50;
    // fork gives the child's pid to the parent, which returns it at once. The child runs the loop
    // below and leaves only through _exit.
    auto editor = [&](const char *type) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        int failed = 0;
        for (int k = 1; k <= kEdits; ++k) {
            // Each edit sets a top-level leaf with its own ID k holding k, so a lost edit shows as
            // a missing atom rather than an old value.
            const std::string arg = std::string("--set=") + type + "[" + std::to_string(k) + "]=int32:" + std::to_string(k);
            const pid_t tool = fork();
            // The tool's output goes to /dev/null; only its exit status is counted.
            if (tool == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                // If exec fails, _exit(127) ends the child without running the forked test
                // runner's exit handlers, and the status counts as a failed edit.
                execl(TESSIK_BINARY, TESSIK_BINARY, arg.c_str(), input.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            int wstatus = 0;
            // Edits within one editor are sequential: the next starts only after this one has
            // exited.
            waitpid(tool, &wstatus, 0);
            if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) ++failed;
        }
        // An exit status holds only 0 to 255, hence the cap; with 50 edits the count stays below
        // it. _exit keeps this forked copy of the test runner from going on with gtest.
        _exit(failed > 100 ? 100 : failed);
    };
    const pid_t a = editor("aaaa");
    const pid_t b = editor("bbbb");
    // fork returns -1 on failure, in which case there is no child to wait for.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (const pid_t pid : {a, b}) {
        int wstatus = 0;
        // Both editors must exit normally with status 0, meaning all 100 invocations succeeded.
        ASSERT_EQ(pid, waitpid(pid, &wstatus, 0));
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(0, WEXITSTATUS(wstatus)) << "failed edits";
    }
    // Reads the file back as a JSON document to look for every atom.
    const FullRun doc = RunVerb({"--json", input});
    ASSERT_EQ(0, doc.status) << doc.err;
    int missing = 0;
    for (const char *type : {"aaaa", "bbbb"}) {
        for (int k = 1; k <= kEdits; ++k) {
            char hex[9];
            // int32:k is stored as four big-endian bytes and printed as eight hex digits, so k =
            // 12 gives "0000000c". hex holds those eight digits plus the terminating NUL.
            std::snprintf(hex, sizeof hex, "%08x", k);
            // The fragment spans type, id and data up to the closing brace, so it matches only
            // when data is the atom's last field.
            const std::string atom = std::string("\"type\": \"") + type + "\", \"id\": " + std::to_string(k) +
                                     ", \"data\": \"" + hex + "\"}";
            if (doc.out.find(atom) == std::string::npos) ++missing;
        }
    }
    // Counts lost edits out of the 2 * 50 expected.
    EXPECT_EQ(0, missing) << "edits lost of " << 2 * kEdits;
}

// An edit of a JSON input goes to --output (a container), or with --json to
// standard output or --output (a document); the input stays as it was.
// Each document is read back into a container to see that it says what the
// edit made.
TEST(Verbs, EditedJsonInput) {
    // The input is a JSON document. Three edits of it follow, each checked, and the input must be
    // unchanged at the end.
    const std::string input = WriteFile("edit.json", FixtureJson());
    // A printed document must begin with a "file" key naming the input's path.
    const std::string label = "{\n  \"file\": \"" + input + "\",\n";
    // Turns a document into a container with the plain FILE --output=OUT mode and returns its
    // bytes, so a document can be compared with Fixture("3").
    auto container_of = [](const std::string &doc_path, const std::string &name) {
        const std::string out = TempDir() + "/" + name;
        const FullRun run = RunVerb({doc_path, "--output=" + out});
        EXPECT_EQ("", run.out + run.err);
        EXPECT_EQ(0, run.status);
        return ReadFile(out);
    };

    // With --json and no --output, the edited document goes to standard output.
    const FullRun printed = RunVerb({"--set=sprt[3]/imag=text:3", "--json", input});
    EXPECT_EQ("", printed.err);
    EXPECT_EQ(0, printed.status);
    EXPECT_EQ(label, printed.out.substr(0, label.size()));
    EXPECT_EQ(Fixture("3"), container_of(WriteFile("printed.json", printed.out), "printed.st"));

    const std::string as_container = TempDir() + "/edited.st";
    // Without --json, --output receives a container.
    const FullRun saved = RunVerb({"--set=sprt[3]/imag=text:3", "--output=" + as_container, input});
    EXPECT_EQ("", saved.out + saved.err);
    EXPECT_EQ(0, saved.status);
    EXPECT_EQ(Fixture("3"), ReadFile(as_container));

    // A document written over an existing OUT keeps OUT's permissions.
    const std::string as_json = WriteFile("edited.json", "old");
    // The mode is set to 0640 before the edit, so the check below can tell kept permissions from
    // newly created ones.
    ASSERT_EQ(0, chmod(as_json.c_str(), 0640));
    const FullRun written = RunVerb({"--set=sprt[3]/imag=text:3", "--json", "--output=" + as_json, input});
    EXPECT_EQ("", written.out + written.err);
    EXPECT_EQ(0, written.status);
    struct stat st {};
    ASSERT_EQ(0, stat(as_json.c_str(), &st));
    // Masks away the file type bits, keeping the permission and special bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(label, ReadFile(as_json).substr(0, label.size()));
    EXPECT_EQ(Fixture("3"), container_of(as_json, "written.st"));

    // None of the three edits may change the JSON input.
    EXPECT_EQ(FixtureJson(), ReadFile(input));

    // A container input with --json prints the edited document and keeps
    // the container as it was.
    const std::string container = WriteFile("edit_container.st", Fixture());
    // Removing none gives Replaced(8, ""), the fixture without its last atom.
    const FullRun from_container = RunVerb({"--remove=none", "--json", container});
    EXPECT_EQ("", from_container.err);
    EXPECT_EQ(0, from_container.status);
    EXPECT_EQ(Replaced(8, ""), container_of(WriteFile("from_container.json", from_container.out), "from_container.st"));
    EXPECT_EQ(Fixture(), ReadFile(container));
}

// Every subtree --get prints parses as strict JSON and validates against
// the schema's atom definition: plain, slack after the last child, NUL
// types, a JSON input, and cut short by damage.
TEST(Verbs, ParentsPrintAsSchemaAtoms) {
    // Each --get output is written into this folder, and all of them are validated in one run at
    // the end. mkdir's failure when the folder already exists is ignored.
    const std::string dir = TempDir() + "/atoms";
    mkdir(dir.c_str(), 0755);
    const std::string fixture = WriteFile("atoms_fixture.st", Fixture());
    const std::string json = WriteFile("atoms_fixture.json", FixtureJson());
    const std::string slack = WriteFile("atoms_slack.st", WithSlack());
    const std::string kids = WriteFile("atoms_kids.st", Kids());
    const std::string damaged = WriteFile("atoms_damaged.st", Overrun());
    // One --get per case: the file, the path and the expected status. The damaged cases exit 1 yet
    // must still print an object.
    const struct {
        const char *name;
        std::string path;
        const char *atom;
        int status;
    } cases[] = {
        {"root", fixture, "/", 0},         {"vide", fixture, "vide", 0},        {"sprt3", fixture, "sprt[3]", 0},
        {"json_root", json, "/", 0},       {"json_vide", json, "vide/sptl", 0}, {"slack", slack, "wxyz", 0},
        {"nul_type", kids, "kids", 0},     {"damaged", damaged, "bad ", 1},     {"damaged_root", damaged, "/", 1},
    };
    for (const auto &c : cases) {
        const FullRun run = RunVerb({std::string("--get=") + c.atom, c.path});
        EXPECT_EQ(c.status, run.status) << c.name;
        // Output must begin with '{'; empty output compares as NUL and fails.
        EXPECT_EQ('{', run.out.empty() ? '\0' : run.out[0]) << c.name;
        // Saved as atoms/<case>.json for the validator run below.
        WriteFile(std::string("atoms/") + c.name + ".json", run.out);
    }
    // Prefers /usr/bin/python3 when it is executable, else whatever python3 the shell finds on
    // PATH.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // The script is given the schema, the folder of outputs and the definition to check against.
    // Its output goes to standard error so that it shows in the test log.
    const std::string command = std::string(python) + " " + TESSIK_SOURCE_DIR + "/tests/validate_json.py " +
                                TESSIK_SOURCE_DIR + "/docs/settings.schema.json " + dir + " atom >&2";
    // std::system returns 0 only when the shell command exited with 0, that is, when the validator
    // succeeded.
    EXPECT_EQ(0, std::system(command.c_str()));
}

}  // namespace
