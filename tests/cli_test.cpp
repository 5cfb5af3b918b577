// Runs the built tessik and compares its standard output byte for byte, and
// its exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

// The banner that opens every mode's output; the build host comes from the TESSIK_BUILD_HOST
// macro, so the expected text follows whichever machine built the tool.
const std::string kBanner = std::string("\n:\n:  src/tessik version 2.0-[404] 2006.03.15-01:00:17\n:  built on ") +
                            TESSIK_BUILD_HOST +
                            "\n:  pellorkit tools for settings files, by the tessik developers\n:\n";
// The usage text is the banner plus fixed lines; most usage cases expect one extra trailing
// newline, but the --verbosity=0 case expects the bare text.
const std::string kUsage = kBanner +
                           ":  tessik is a command line tool\n"
                           ":  for manipulating settings files\n"
                           ":  produced by morvane.\n"
                           ":\n"
                           ":  usage: tessik <settings file>\n"
                           ":\n"
                           ":  \"tessik --man | more\" will tell you the\n"
                           ":  same thing with a lot more words.\n"
                           ":\n";
// The expected output of --man alone; the table expects exit status 1 for it, unlike the usage
// cases, which exit 0.
const std::string kMan = kBanner + ":\n:  No man page in this build.\n:\n";

// Line numbers of location lines move with the code; the tests check the file.
std::string WithoutLineNumbers(const std::string &s) {
    // The capture stops at the first colon, so "### (src/tessik.cpp: 88)" becomes "###
    // (src/tessik.cpp: N)"; a location whose path held a colon would not be rewritten.
    return std::regex_replace(s, std::regex(R"(### \(([^:]+): \d+\))"), "### ($1: N)");
}

// Right-aligns labels in a 26-character field, e.g. "depth" (5 chars) gets 21 spaces: "+ " + 21
// spaces + "depth : 2 \n"; labels of 26 or more get no padding, and each line keeps a space before
// the newline.
std::string Info(const std::string &label, const std::string &value) {
    std::string pad = label.size() < 26 ? std::string(26 - label.size(), ' ') : "";
    return "+ " + pad + label + " : " + value + " \n";
}

// The three header lines always come in this order: path, depth, then size.
std::string Header(const std::string &path, int depth, size_t size) {
    return Info("settings file", path) + Info("depth", std::to_string(depth)) +
           Info("file size", std::to_string(size));
}

// Rewrites good.st on every call and returns its path. The root atom, vide, qual and name give 12
// + 4 × 20 + 2 data bytes = 94, and depth 2, as the cases expect.
std::string GoodFile() {
    return WriteFile("good.st", Container({Parent("vide", 1, {Atom("qual", 2, "ab")}), Atom("name", 1, "")}));
}
// One dot of indent per nesting level below the root; parents show "(n children)", empty atoms
// "-", and data atoms a hex column padded to 16 cells, then "| " and the text.
const char kGoodTree[] =
    "+ sean[1]: (2 children)\n"
    "+ .vide[1]: (1 children)\n"
    "+ ..qual[2]: 61 62                                           | ab\n"
    "+ .name[1]: -\n";

// args and expected are functions, so the files are written and TempDir() consulted only when the
// test body runs, not when the table is built.
struct CliCase {
    const char *name;
    std::function<std::vector<std::string>()> args;
    std::function<std::string()> expected;
    int status;
};

// Makes gtest print just the case name on failure instead of the raw bytes of the struct.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

class Cli : public testing::TestWithParam<CliCase> {};

// Only standard output and exit status are checked here; standard error is not captured by this
// test.
TEST_P(Cli, PrintsExactlyAndExits) {
    const CliCase &c = GetParam();
    const ToolRun run = RunTessik(c.args());
    EXPECT_EQ(c.expected(), WithoutLineNumbers(run.out));
    EXPECT_EQ(c.status, run.status);
}

// Nothing here creates this path; the cases rely on it not existing.
std::string Missing() { return TempDir() + "/missing.st"; }
// The mkdir result is ignored, so repeated calls after the folder exists still return the same
// path; passing a directory is expected to fail at FSpOpenDF.
std::string Folder() {
    mkdir((TempDir() + "/a-folder").c_str(), 0755);
    return TempDir() + "/a-folder";
}
// Offsets follow from 12 header bytes and 20 per atom: root at 12, good at 32 (20 + 2 data), bad
// at 54, x at 74. bad spans 40 bytes to the end at 94, leaving 20 after its own header, while x
// claims 999.
std::string Damaged() {
    return WriteFile("damaged.st", Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x", 1, "", 0, 999)})}));
}

using V = std::vector<std::string>;

// Exit statuses in the table: 0 for usage and sound listings, 1 for version, man, load errors and
// damage, 2 for bad use of --check and --salvage. The last lambda reuses each case name as the
// test name.
INSTANTIATE_TEST_SUITE_P(
    Table, Cli,
    testing::Values(
        CliCase{"no_arguments", [] { return V{}; }, [] { return kUsage + "\n"; }, 0},
        CliCase{"no_file_quiet", [] { return V{"--verbosity=0"}; }, [] { return kUsage; }, 0},
        CliCase{"help_before_level", [] { return V{"--help", "--verbosity=0"}; }, [] { return kUsage + "\n"; }, 0},
        CliCase{"help_then_version", [] { return V{"--help", "--version"}; }, [] { return kBanner; }, 1},
        CliCase{"version_then_help", [] { return V{"--version", "--help"}; }, [] { return kBanner; }, 1},
        CliCase{"man_and_help", [] { return V{"--man", "--help"}; }, [] { return kUsage + "\n"; }, 0},
        CliCase{"man", [] { return V{"--man"}; }, [] { return kMan; }, 1},
        CliCase{"prefix_helpme", [] { return V{"--helpme"}; }, [] { return kUsage + "\n"; }, 0},
        CliCase{"prefix_versionx", [] { return V{"--versionx", GoodFile()}; }, [] { return kBanner; }, 1},
        CliCase{"dash_argument", [] { return V{"-x"}; }, [] { return kUsage + "\n"; }, 0},
        CliCase{"missing_file", [] { return V{Missing()}; },
                [] { return "### error: could not load settings file " + Missing() + "\n\n"; }, 1},
        CliCase{"missing_file_v2", [] { return V{"--verbosity=2", Missing()}; },
                [] { return "### error: NativePathNameToFSSpec\n### error: could not load settings file " + Missing() + "\n\n"; }, 1},
        CliCase{"missing_file_v3", [] { return V{"--verbosity=3", Missing()}; },
                [] {
                    // At verbosity 3 each error line is preceded by a location line; the line
                    // numbers in them are replaced by N before comparing.
                    return "### (src/pellorkit/settings_file.cpp: N)\n### error: NativePathNameToFSSpec\n"
                           "### (src/tessik.cpp: N)\n### error: could not load settings file " + Missing() + "\n\n";
                }, 1},
        CliCase{"folder", [] { return V{"--verbosity=2", Folder()}; },
                [] { return "### error: FSpOpenDF\n### error: could not load settings file " + Folder() + "\n\n"; }, 1},
        CliCase{"good_file", [] { return V{GoodFile()}; },
                [] { return Header(GoodFile(), 2, 94) + kGoodTree + "\n"; }, 0},
        CliCase{"second_positional_ignored", [] { return V{GoodFile(), Missing()}; },
                [] { return Header(GoodFile(), 2, 94) + kGoodTree + "\n"; }, 0},
        CliCase{"good_file_quiet", [] { return V{"--verbosity=0", GoodFile()}; },
                [] { return std::string(kGoodTree); }, 0},
        CliCase{"good_file_v3", [] { return V{"--verbosity=3", GoodFile()}; },
                [] { return Header(GoodFile(), 2, 94) + kGoodTree + "\n"; }, 0},
        CliCase{"verbosity_flag_is_1", [] { return V{"--verbosity", Missing()}; },
                [] { return "### error: could not load settings file " + Missing() + "\n\n"; }, 1},
        CliCase{"verbosity_unreadable_is_1", [] { return V{"--verbosity=abc", Missing()}; },
                [] { return "### error: could not load settings file " + Missing() + "\n\n"; }, 1},
        CliCase{"verbosity_hex", [] { return V{"--verbosity=0x3", Missing()}; },
                [] {
                    // The expected text equals the verbosity 3 output, so "0x3" is expected to be
                    // read as 3.
                    return "### (src/pellorkit/settings_file.cpp: N)\n### error: NativePathNameToFSSpec\n"
                           "### (src/tessik.cpp: N)\n### error: could not load settings file " + Missing() + "\n\n";
                }, 1},
        CliCase{"damaged_default", [] { return V{Damaged()}; },
                [] {
                    // By default, the listing stops at the damaged parent, the header reports
                    // depth 1, and the run exits 1 after one error line naming the file.
                    return Header(Damaged(), 1, 94) +
                           "+ sean[1]: (2 children)\n"
                           "+ .good[1]: 6f 6b                                           | ok\n"
                           "+ .bad [7]: (1 children)\n"
                           "### error: problem displaying atom " + Damaged() + "\n\n";
                }, 1},
        CliCase{"damaged_v2", [] { return V{"--verbosity=2", Damaged()}; },
                [] {
                    // At verbosity 2, the expected order puts the "next child" error between the
                    // path line and the depth line, then a chain of errors from the inner load up
                    // to the atom display.
                    return Info("settings file", Damaged()) + "### error: could not get next child\n" +
                           Info("depth", "1") + Info("file size", "94") +
                           "+ sean[1]: (2 children)\n"
                           "+ .good[1]: 6f 6b                                           | ok\n"
                           "+ .bad [7]: (1 children)\n"
                           "### error: could not load child 1\n"
                           "### error: could not show level 1\n"
                           "### error: could now show atom\n"
                           "### error: problem displaying atom " + Damaged() + "\n\n";
                }, 1},
        // The modes of the salvage: verdicts on standard output, the salvage's report on standard error.
        CliCase{"check_many", [] { return V{"--check", GoodFile(), Damaged(), GoodFile()}; },
                [] {
                    // One verdict line per file, in argument order, with the same file allowed
                    // twice; a single damaged file makes the exit status 1. Offset 74 and "20
                    // left" are the figures worked out in Damaged().
                    return GoodFile() + ": ok\n" + Damaged() +
                           ": damaged at offset 74: atom 'x   '[1] at offset 74 claims 999 bytes, but its parent "
                           "'bad '[7] has 20 left\n" + GoodFile() + ": ok\n";
                }, 1},
        CliCase{"check_many_missing", [] { return V{"--check", "-j", "2", Missing(), GoodFile()}; },
                [] { return Missing() + ": cannot be read: No such file or directory\n" + GoodFile() + ": ok\n"; }, 2},
        CliCase{"check_json_one_file", [] { return V{"--check", "--json", GoodFile()}; },
                [] {
                    // A single JSON object on one line; atoms 4 and depth 2 agree with the tree
                    // listing of the same file.
                    return "{\"path\": \"" + GoodFile() + "\", \"verdict\": \"ok\", \"kind\": \"settings\", \"size\": 94, "
                           "\"atoms\": 4, \"depth\": 2, \"damage\": [], \"warnings\": [], \"salvageable\": 4, "
                           "\"summary\": {\"file\": \"" + GoodFile() + "\",\"video\": {\"words\": \"none\",\"exported\": "
                           "false},\"size\": {\"words\": \"as the source\",\"width\": 0,\"height\": 0},\"sound\": "
                           "{\"words\": \"none\",\"exported\": false},\"tracks\": {\"words\": \"none\",\"video\": "
                           "false,\"sound\": false},\"fast_start\": {\"words\": \"no (not set)\",\"on\": null}}}\n";
                }, 0},
        CliCase{"check_bad_jobs", [] { return V{"--check", "-j", "0", GoodFile()}; }, [] { return std::string(); }, 2},
        CliCase{"salvage_damaged", [] { return V{"--salvage", Damaged(), "--output=" + TempDir() + "/cli-salvaged.st"}; },
                [] { return std::string(); }, 1},
        CliCase{"salvage_sound", [] { return V{"--salvage", GoodFile(), "--output=" + TempDir() + "/cli-sound.st"}; },
                [] { return std::string(); }, 0},
        CliCase{"salvage_without_output", [] { return V{"--salvage", Damaged()}; }, [] { return std::string(); }, 2},
        CliCase{"salvage_movie_of_a_settings_file", [] { return V{"--salvage", "--movie", Damaged(), "--output=" + TempDir() + "/cli-not-a-movie.mov"}; },
                [] { return std::string(); }, 2}),
    [](const testing::TestParamInfo<CliCase> &info) { return std::string(info.param.name); });

// The tree part of the report for containers built here.
struct ListingCase {
    // Used both as the case name and as the base of the file name written under TempDir().
    const char *name;
    // The whole file content; its size is the file size the header is expected to report.
    std::string bytes;
    // The depth the header is expected to report, not something derived from the bytes here.
    int depth;
    // The tree lines only; the test appends the header and the final blank line.
    std::string tree;
};

// As with CliCase, failures print only the case name.
void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.name; }

class Listing : public testing::TestWithParam<ListingCase> {};

// No line-number normalisation is applied here, since no case in this table is expected to print
// an error line.
TEST_P(Listing, PrintsTheTree) {
    const ListingCase &c = GetParam();
    const std::string path = WriteFile(std::string(c.name) + ".st", c.bytes);
    const ToolRun run = RunTessik({path});
    EXPECT_EQ(Header(path, c.depth, c.bytes.size()) + c.tree + "\n", run.out);
    EXPECT_EQ(0, run.status);
}

// Cases: root_with_data is 12 zero bytes plus one atom; leaf_17 shows a 17th byte wrapping to an
// indented continuation row; long_ids shows that row's indent staying put as the id widens;
// text_column prints bytes outside 0x20–0x7e as dots; odd_types shows that type bytes are filtered
// the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, Listing,
    testing::Values(
        ListingCase{"empty_container", Container({}), 0, "+ sean[1]: -\n"},
        ListingCase{"root_with_data", std::string(12, '\0') + Atom("sean", 1, "hi"), 0,
                    "+ sean[1]: 68 69                                           | hi\n"},
        ListingCase{"leaf_16", Container({Atom("abcd", 1, "0123456789abcdef")}), 1,
                    "+ sean[1]: (1 children)\n"
                    "+ .abcd[1]: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 | 0123456789abcdef\n"},
        ListingCase{"leaf_17", Container({Atom("abcd", 1, "0123456789abcdefg")}), 1,
                    "+ sean[1]: (1 children)\n"
                    "+ .abcd[1]: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 | 0123456789abcdef\n"
                    "+           67                                              | g\n"},
        ListingCase{"long_ids", Container({Atom("abcd", -42, std::string(20, 'x')), Atom("abcd", 123456, "y")}), 1,
                    "+ sean[1]: (2 children)\n"
                    "+ .abcd[-42]: 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 | xxxxxxxxxxxxxxxx\n"
                    "+           78 78 78 78                                     | xxxx\n"
                    "+ .abcd[123456]: 79                                              | y\n"},
        ListingCase{"text_column", Container({Atom("abcd", 1, std::string("\x20\x7e\x7f\x80\xff\x00\x1f", 7))}), 1,
                    "+ sean[1]: (1 children)\n"
                    "+ .abcd[1]: 20 7e 7f 80 ff 00 1f                            |  ~.....\n"},
        ListingCase{"odd_types", Container({Atom(std::string("\x01" "a\xff ", 4), 0, ""), Atom(std::string(4, '\0'), 2, "")}), 1,
                    "+ sean[1]: (2 children)\n"
                    "+ ..a. [0]: -\n"
                    "+ .....[2]: -\n"},
        ListingCase{"nested", Container({Parent("aaaa", 1, {Parent("bbbb", 1, {Parent("cccc", 1, {Atom("dddd", 1, "0123456789abcdefXY")})})}), Atom("eeee", 1, "")}), 4,
                    "+ sean[1]: (2 children)\n"
                    "+ .aaaa[1]: (1 children)\n"
                    "+ ..bbbb[1]: (1 children)\n"
                    "+ ...cccc[1]: (1 children)\n"
                    "+ ....dddd[1]: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 | 0123456789abcdef\n"
                    "+              58 59                                           | XY\n"
                    "+ .eeee[1]: -\n"}),
    [](const testing::TestParamInfo<ListingCase> &info) { return std::string(info.param.name); });

// Counts what the report shows of a container: 12 header bytes, 20 per atom
// and every dumped byte.
size_t BytesAccountedFor(const std::string &report, int *atoms) {
    // The root line, with no dots, also matches, so the root counts as an atom. The type is
    // exactly four characters, and the id may be negative.
    static const std::regex atom_line(R"(^\+ \.*.{4}\[-?\d+\]: (.*)$)");
    // Callers that use the byte total pass a --verbosity=0 report, because the padded header info
    // lines also start with "+" and ten or more spaces.
    static const std::regex continuation(R"(^\+ {10,}(.*)$)");
    // Starts at the 12 header bytes before the root atom.
    size_t bytes = 12;
    *atoms = 0;
    size_t start = 0;
    // The hex column holds three characters per byte for 16 bytes (48 characters). For "61 62 "
    // followed by padding, i = 0 and i = 3 count, and every later cell is a space, giving 2.
    auto count_hex = [](const std::string &row) {
        size_t n = 0;
        for (size_t i = 0; i + 1 < row.size() && i < 48; i += 3)
            if (row[i] != ' ') ++n;
        return n;
    };
    // Splits on newlines by hand; a final line without a newline is still read.
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        // Each atom line adds its 20 header bytes; parents and empty atoms ("-") add no data
        // bytes.
        if (std::regex_match(line, m, atom_line)) {
            ++*atoms;
            bytes += 20;
            const std::string rest = m[1];
            if (rest != "-" && rest.find(" children)") == std::string::npos) bytes += count_hex(rest);
        } else if (std::regex_match(line, m, continuation)) {
            // Continuation rows add only their dumped bytes.
            bytes += count_hex(m[1]);
        }
    }
    return bytes;
}

// Output that cannot be written (stdout on /dev/full) fails the run, whatever
// the run would have ended with, with one line on standard error; the same
// runs on /dev/null succeed as before and say nothing there.
TEST(WriteErrors, FailedWriteToStdoutFailsTheRun) {
    // A shipped example that lists with status 0, used as the run that normally succeeds.
    const std::string example = std::string(TESSIK_SOURCE_DIR) + "/examples/video_settings.st";
    const std::string err_path = TempDir() + "/tool-stderr";
    // Printed on standard error by usage runs before any write error.
    const std::string usage_hint = "tessik: 'tessik --usage' lists every mode and option; 'man tessik' is the manual\n";
    // status_on_null is the exit status when writes succeed; hint is what standard error holds in
    // that case.
    struct Case {
        std::vector<std::string> args;
        int status_on_null;
        std::string hint;  // what standard error says before a failed write
    } const cases[] = {
        {{example}, 0, ""},
        {{"--verbosity=0", example}, 0, ""},  // atom lines only, printed ungated
        {{"--help"}, 0, usage_hint},
        {{}, 0, usage_hint},                  // usage text
        {{"--version"}, 1, ""},
        {{"/no/such/file.st"}, 1, "tessik: /no/such/file.st: No such file or directory\n"},
    };
    // Every case runs twice, once per sink, with the same expectations for the hint.
    for (const Case &c : cases) {
        for (const char *sink : {"/dev/full", "/dev/null"}) {
            SCOPED_TRACE(std::string(sink) + " " + (c.args.empty() ? "" : c.args.back()));
            // Sends standard output to the sink and standard error into err_path, which O_TRUNC
            // empties at the start of each run.
            const ToolRun run = RunTessik(c.args, [&] {
                const int out = open(sink, O_WRONLY);
                dup2(out, STDOUT_FILENO);
                const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(err, STDERR_FILENO);
            });
            // Writes to /dev/full fail with ENOSPC, so even runs that would exit 0 are expected to
            // exit 1, adding one error line after the hint.
            if (std::string(sink) == "/dev/full") {
                EXPECT_EQ(1, run.status);
                EXPECT_EQ(c.hint + "tessik: error writing standard output: No space left on device\n",
                          ReadFile(err_path));
            } else {
                // /dev/null accepts every write, so the run keeps its usual status and standard
                // error holds only the hint.
                EXPECT_EQ(c.status_on_null, run.status);
                EXPECT_EQ(c.hint, ReadFile(err_path));
            }
        }
    }
}

// Each byte of a real file should appear in the quiet listing exactly once, so the counted bytes
// must equal the file size.
TEST(Samples, RealContainersListCompletely) {
    DIR *dir = opendir(TESSIK_SAMPLES_DIR);
    ASSERT_NE(nullptr, dir) << TESSIK_SAMPLES_DIR;
    int listed = 0;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // Keeps only names ending in ".qtac"; "." and ".." and shorter names are skipped.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".qtac") continue;
        const std::string path = std::string(TESSIK_SAMPLES_DIR) + "/" + name;
        const ToolRun run = RunTessik({"--verbosity=0", path});
        EXPECT_EQ(0, run.status) << name;
        int atoms = 0;
        EXPECT_EQ(ReadFile(path).size(), BytesAccountedFor(run.out, &atoms)) << name;
        EXPECT_GT(atoms, 1) << name;
        ++listed;
    }
    closedir(dir);
    // The count is fixed at 8, so adding or removing a sample file means changing this number.
    EXPECT_EQ(8, listed);  // every .qtac file in tests/data/real
}

TEST(Samples, SpriteSampleHasItsKnownShape) {
    const std::string path = std::string(TESSIK_SAMPLES_DIR) + "/montemedia_sprite_sample_1.qtac";
    // Checked first with ASSERT, so a replaced sample stops the test before the shape checks are
    // run.
    ASSERT_EQ(112318u, ReadFile(path).size()) << path;
    const ToolRun run = RunTessik({path});
    int atoms = 0;
    // The default report is used only for its atom count; the byte total is ignored, since the
    // header lines skew it.
    BytesAccountedFor(run.out, &atoms);
    EXPECT_EQ(59, atoms);
    // The header must report depth 4 for this sample.
    EXPECT_NE(std::string::npos, run.out.find(Info("depth", "4")));
}

// The default report of each shipped example, and of the two files that
// were the examples before they took the layouts real files use: their
// bytes stay as fixtures so that these goldens keep guarding the report.
TEST(Examples, ShippedAndLegacyExamplesMatchTheirReports) {
    // Paths are relative to the source root, matching the directory the tool runs from.
    struct Case {
        const char *file, *golden;
    } const cases[] = {
        {"examples/video_settings.st", "tests/data/video_settings.out"},
        {"examples/sound_settings.st", "tests/data/sound_settings.out"},
        {"examples/sprite_key_frame.qtac", "tests/data/sprite_key_frame.out"},
        {"tests/data/legacy/video_settings.st", "tests/data/legacy/video_settings.out"},
        {"tests/data/legacy/sound_settings.st", "tests/data/legacy/sound_settings.out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // An empty golden stops the whole test, including the remaining cases, rather than passing
        // against empty output.
        const std::string expected = ReadFile(std::string(TESSIK_SOURCE_DIR) + "/" + c.golden);
        ASSERT_FALSE(expected.empty());
        // Run from the source root: the report names the file by the path given.
        const ToolRun run = RunTessik({c.file}, [] {
            // The report names the file by the relative path given; if chdir fails, exit status 99
            // makes the status check fail.
            if (chdir(TESSIK_SOURCE_DIR) != 0) _exit(99);
        });
        // Compared exactly, without line-number normalisation.
        EXPECT_EQ(expected, run.out);
        EXPECT_EQ(0, run.status);
    }
}

// The fixture maker's output must equal, byte for byte, the shipped examples and the legacy
// fixtures.
TEST(Examples, MakerWritesTheShippedBytes) {
    const std::string out = TempDir() + "/made", legacy = out + "/legacy";
    // The mkdir results are ignored, so the directories may already exist from an earlier run.
    mkdir(out.c_str(), 0755);
    mkdir(legacy.c_str(), 0755);
    // The maker takes the example directory and the legacy directory as its two arguments and must
    // exit 0 before any comparison.
    ASSERT_EQ(0, std::system((std::string(MAKE_FIXTURES_BINARY) + " " + out + " " + legacy).c_str()));
    const std::string source = TESSIK_SOURCE_DIR;
    for (const char *name : {"/video_settings.st", "/sound_settings.st", "/sprite_key_frame.qtac"})
        EXPECT_EQ(ReadFile(source + "/examples" + name), ReadFile(out + name)) << name;
    for (const char *name : {"/video_settings.st", "/sound_settings.st"})
        EXPECT_EQ(ReadFile(source + "/tests/data/legacy" + name), ReadFile(legacy + name)) << name;
}

}  // namespace
