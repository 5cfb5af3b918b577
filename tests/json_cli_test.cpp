// The JSON modes of the built tessik: standard output, standard error, the
// exit status and the file written, for a table of command lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

struct ModeRun {
    std::string out;
    std::string err;
    int status;
};

// Runs tessik with standard error caught too; `stdout_to` replaces
// standard output (for /dev/full).
ModeRun Tessik(const std::vector<std::string> &args, const std::string &stdout_to = "") {
    // Every run reuses this one fixed path and truncates it, so what is read back is the standard
    // error of this run alone; runs must therefore not overlap.
    const std::string err_path = TempDir() + "/tool-stderr";
    // The callback sends file descriptor 2 into the capture file and, only when `stdout_to` is not
    // empty, descriptor 1 into that path. Opened on /dev/full, descriptor 1 makes each write fail
    // with "No space left on device".
    const ToolRun r = RunTessik(args, [&] {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        if (!stdout_to.empty()) {
            const int out = open(stdout_to.c_str(), O_WRONLY);
            dup2(out, STDOUT_FILENO);
            close(out);
        }
    });
    // Standard output comes from the ToolRun, standard error from the capture file, and the status
    // is passed through unchanged.
    return ModeRun{r.out, ReadFile(err_path), r.status};
}

// The expected JSON below gives the byte layout of this container: a 12-byte container header,
// then 20-byte atom headers. qual is 20+2=22 bytes, vide is 20+22=42, name is 20, sean is
// 20+42+20=82, and the file is 12+82=94.
const std::string kGood = Container({Parent("vide", 1, {Atom("qual", 2, "ab")}), Atom("name", 1, "")});

// `label` is the only part that varies. It is the path given on the command line, and it is copied
// into "file" as it stands.
std::string GoodJson(const std::string &label) {
    return "{\n"
           "  \"file\": \"" + label + "\",\n"
           "  \"size\": 94,\n"
           "  \"root\": {\"offset\": 12, \"size\": 82, \"type\": \"sean\", \"id\": 1, \"children\": [\n"
           "    {\"offset\": 32, \"size\": 42, \"type\": \"vide\", \"id\": 1, \"children\": [\n"
           "      {\"offset\": 52, \"size\": 22, \"type\": \"qual\", \"id\": 2, \"data\": \"6162\", \"text\": \"ab\"}\n"
           "    ]},\n"
           "    {\"offset\": 74, \"size\": 20, \"type\": \"name\", \"id\": 1, \"data\": \"\"}\n"
           "  ]}\n"
           "}\n";
}

// The trailing "\n" after the last atom line is the blank line that ends the report; the quiet
// case trims it.
const char kGoodReport[] =
    "+                      depth : 2 \n"
    "+                  file size : 94 \n"
    "+ sean[1]: (2 children)\n"
    "+ .vide[1]: (1 children)\n"
    "+ ..qual[2]: 61 62                                           | ab\n"
    "+ .name[1]: -\n"
    "\n";

// Right-aligns `label` in 26 columns. For example, "settings file" has 13 characters, so it gets
// 13 spaces before it.
std::string Info(const std::string &label, const std::string &value) {
    return "+ " + std::string(26 - label.size(), ' ') + label + " : " + value + " \n";
}

std::string Good() { return WriteFile("good.st", kGood); }
std::string Doc() { return WriteFile("good.json", GoodJson("x")); }
// "data" has one hex digit, which the tool rejects as "/root/data: an odd number of hex digits
// (1)".
std::string BadDoc() { return WriteFile("bad.json", "{\"root\": {\"type\": \"sean\", \"id\": 1, \"data\": \"0\"}}"); }
std::string Damaged() {
    // The expected output places "bad " at byte 54 with 40 bytes, so its lone child's header
    // starts at 74. That header claims 999 bytes where only 20 are left, and the error is reported
    // at that byte.
    return WriteFile("damaged.st", Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x", 1, "", 0, 999)})}));
}
std::string Missing() { return TempDir() + "/missing.st"; }
// Five bytes are too few for the 12-byte container header, so the damage is reported at byte 0.
std::string Short() { return WriteFile("short.st", "abcde"); }
// The three bytes are the UTF-8 byte-order mark, placed before a valid document.
std::string BomDoc() { return WriteFile("bom.json", "\xef\xbb\xbf" + GoodJson("x")); }
std::string VtDoc() { return WriteFile("vt.json", "\v" + GoodJson("x")); }
// A file that each case may write; it starts as "old" so a failure can be
// seen to leave it alone.
std::string Out() { return TempDir() + "/out"; }

// Each expectation is a function, so temporary files and paths are made only when the case runs,
// not when the table is built.
struct JsonCliCase {
    const char *name;
    std::function<std::vector<std::string>()> args;
    std::function<std::string()> out;     // standard output
    std::function<std::string()> err;     // standard error
    int status;
    std::function<std::string()> file;    // what Out() holds afterwards
};

// GoogleTest uses this overload to print a parameter, so a failure names the case rather than
// dumping its fields.
void PrintTo(const JsonCliCase &c, std::ostream *os) { *os << c.name; }

class JsonCli : public testing::TestWithParam<JsonCliCase> {};

// One case runs tessik once and checks all four outcomes. The file check only matters for cases
// that name Out() on the command line.
TEST_P(JsonCli, OutputErrorsStatusAndFile) {
    const JsonCliCase &c = GetParam();
    // Resetting the output file to "old" before each run lets the Old expectation show that a
    // failed or stdout-only run left the file untouched.
    WriteFile("out", "old");
    const ModeRun r = Tessik(c.args());
    EXPECT_EQ(c.out(), r.out);
    EXPECT_EQ(c.err(), r.err);
    EXPECT_EQ(c.status, r.status);
    // The comparison uses == and reports only the size, so a binary container is not printed into
    // the log.
    EXPECT_TRUE(c.file() == ReadFile(Out())) << "the output file holds " << ReadFile(Out()).size() << " bytes";
}

using V = std::vector<std::string>;
// Expectation for an empty stream.
std::string Nothing() { return ""; }
// Expectation that the output file still holds what the test wrote before the run.
std::string Old() { return "old"; }

// This tail follows the partial tree in json_damaged's expected output. Its offset and message
// must agree with kDamagedLine.
const std::string kDamagedJsonTail =
    "  \"damage\": {\"offset\": 74, \"what\": \"child 1 of 1 of atom 'bad '[7] claims 999 bytes, but its parent "
    "has 20 left\"}\n}\n";
// json_damaged and damaged_copy_refused both use this line; the copy case adds "; nothing
// written".
const std::string kDamagedLine =
    "damaged container, at byte 74: child 1 of 1 of atom 'bad '[7] claims 999 bytes, but its parent has 20 left";

// The last argument makes each case name the test name, so every name must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonCli,
    testing::Values(
        JsonCliCase{"json_to_stdout", [] { return V{"--json", Good()}; }, [] { return GoodJson(Good()); },
                    Nothing, 0, Old},
        JsonCliCase{"json_quiet_and_verbose_alike", [] { return V{"--verbosity=3", Good(), "--json"}; },
                    [] { return GoodJson(Good()); }, Nothing, 0, Old},
        JsonCliCase{"json_to_file", [] { return V{"--json", Good(), "--output=" + Out()}; }, Nothing, Nothing, 0,
                    [] { return GoodJson(Good()); }},
        JsonCliCase{"json_of_a_document", [] { return V{"--json", Doc()}; }, [] { return GoodJson(Doc()); },
                    Nothing, 0, Old},
        JsonCliCase{"json_missing_file", [] { return V{"--verbosity=3", "--json", Missing()}; }, Nothing,
                    [] { return "tessik: " + Missing() + ": No such file or directory\n"; }, 1, Old},
        JsonCliCase{"json_of_a_folder", [] { return V{"--json", TempDir()}; }, Nothing,
                    [] { return "tessik: " + TempDir() + ": Is a directory\n"; }, 1, Old},
        JsonCliCase{"json_damaged", [] { return V{"--json", Damaged()}; },
                    [] {
                        // The tree stops where the damage is found: "bad " is listed with an empty
                        // children array, and the damage object follows at byte 74.
                        return "{\n  \"file\": \"" + Damaged() +
                               "\",\n  \"size\": 94,\n"
                               "  \"root\": {\"offset\": 12, \"size\": 82, \"type\": \"sean\", \"id\": 1, \"children\": [\n"
                               "    {\"offset\": 32, \"size\": 22, \"type\": \"good\", \"id\": 1, \"data\": \"6f6b\", \"text\": \"ok\"},\n"
                               "    {\"offset\": 54, \"size\": 40, \"type\": \"bad \", \"id\": 7, \"children\": []}\n"
                               "  ]},\n" + kDamagedJsonTail;
                    },
                    [] { return "tessik: " + Damaged() + ": " + kDamagedLine + "\n"; }, 1, Old},
        // A file that ends inside the container header is damaged at byte 0.
        JsonCliCase{"json_header_cut_short", [] { return V{"--json", Short()}; },
                    [] {
                        // With no complete header there is no root. The expected JSON has only the
                        // file, its size, the reserved field and the damage at byte 0.
                        return "{\n  \"file\": \"" + Short() +
                               "\",\n  \"size\": 5,\n  \"reserved\": \"61626364650000000000\",\n"
                               "  \"damage\": {\"offset\": 0, \"what\": \"the file holds 5 bytes, fewer than the "
                               "12-byte container header\"}\n}\n";
                    },
                    [] {
                        // The same damage text appears in the error line as in the JSON, prefixed
                        // by the path.
                        return "tessik: " + Short() +
                               ": damaged container, at byte 0: the file holds 5 bytes, fewer than the 12-byte "
                               "container header\n";
                    },
                    1, Old},
        // A byte-order mark is skipped; a vertical tab is refused as JSON,
        // not read as a damaged container.
        JsonCliCase{"document_after_byte_order_mark", [] { return V{BomDoc(), "--output=" + Out()}; }, Nothing,
                    Nothing, 0, [] { return kGood; }},
        JsonCliCase{"document_after_vertical_tab", [] { return V{VtDoc(), "--output=" + Out()}; }, Nothing,
                    [] {
                        // The vertical tab is reported as malformed JSON, even though no container
                        // could start with it either.
                        return "tessik: " + VtDoc() +
                               ": line 1, column 1: malformed JSON: control byte 0x0b outside a string; JSON's white "
                               "space is space, tab, line feed and carriage return\n";
                    },
                    1, Old},
        JsonCliCase{"json_bare_output", [] { return V{"--json", Good(), "--output"}; }, Nothing,
                    [] {
                        // A bare --output is a usage error: status 2 and the usage text, unlike
                        // status 1 for file errors.
                        return std::string("tessik: --output needs a file name: --output=OUT\n"
                                           "usage: tessik --json [--values] [--output=OUT] FILE\n"
                                           "       --values: decoded leaves as values without their data, for "
                                           "people and jq\n"
                                           "Run 'tessik --usage' for every mode, or 'man tessik' for the details.\n");
                    },
                    2, Old},
        JsonCliCase{"document_to_container", [] { return V{Doc(), "--output=" + Out()}; }, Nothing, Nothing, 0,
                    [] { return kGood; }},
        JsonCliCase{"bad_document_leaves_output", [] { return V{BadDoc(), "--output=" + Out()}; }, Nothing,
                    [] { return "tessik: " + BadDoc() + ": /root/data: an odd number of hex digits (1)\n"; }, 1,
                    Old},
        JsonCliCase{"document_report", [] { return V{Doc()}; },
                    [] { return Info("settings file", Doc()) + kGoodReport; }, Nothing, 0, Old},
        JsonCliCase{"document_report_quiet", [] { return V{"--verbosity=0", Doc()}; },
                    [] {
                        const std::string r = kGoodReport;
                        // Quiet output starts at the "+ sean" line, dropping the depth and
                        // file-size lines. Its length excludes the last byte, the final "\n" of
                        // the closing blank line.
                        return r.substr(r.find("+ sean"), r.size() - r.find("+ sean") - 1);
                    },
                    Nothing, 0, Old},
        JsonCliCase{"bad_document_report", [] { return V{BadDoc()}; },
                    [] { return "### error: could not load settings file " + BadDoc() + "\n\n"; },
                    [] { return "tessik: " + BadDoc() + ": /root/data: an odd number of hex digits (1)\n"; }, 1,
                    Old},
        JsonCliCase{"container_copy", [] { return V{Good(), "--output=" + Out()}; }, Nothing, Nothing, 0,
                    [] { return kGood; }},
        JsonCliCase{"damaged_copy_refused", [] { return V{Damaged(), "--output=" + Out()}; }, Nothing,
                    [] { return "tessik: " + Damaged() + ": " + kDamagedLine + "; nothing written\n"; }, 1, Old},
        JsonCliCase{"copy_into_missing_folder", [] { return V{Good(), "--output=" + TempDir() + "/no/out"}; },
                    Nothing,
                    [] { return "tessik: " + TempDir() + "/no/out: could not save: No such file or directory\n"; },
                    1, Old},
        JsonCliCase{"version_first", [] { return V{"--json", Good(), "--version"}; },
                    [] {
                        // --version takes over even when it comes after --json: the banner goes to
                        // standard output, status is 1, and no JSON is written. TESSIK_BUILD_HOST
                        // must be defined when this test is compiled.
                        return std::string("\n:\n:  src/tessik version 2.0-[404] 2006.03.15-01:00:17\n:  built on ") +
                               TESSIK_BUILD_HOST +
                               "\n:  pellorkit tools for settings files, by the tessik developers\n:\n";
                    },
                    Nothing, 1, Old},
        JsonCliCase{"container_report_unchanged", [] { return V{Good()}; },
                    [] { return Info("settings file", Good()) + kGoodReport; }, Nothing, 0, Old}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonCliOutput, FailedWriteToStdoutExitsOne) {
    // Standard output is pointed at /dev/full, so the tool's write fails and must be reported, not
    // ignored.
    const ModeRun r = Tessik({"--json", Good()}, "/dev/full");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tessik: could not write the output: No space left on device\n", r.err);
}

// --json --output replaces the way the library's save does: through a link
// to the file it names (the link stays), never a FIFO or other non-file,
// and with the old file's permissions.
TEST(JsonCliOutput, DocumentFileIsReplacedLikeASave) {
    const std::string dir = TempDir();
    const std::string real = dir + "/linked.json";
    const std::string link = dir + "/link.json";
    // Removing leftovers from an earlier run keeps symlink and mkfifo from failing with EEXIST.
    unlink(real.c_str());
    unlink(link.c_str());
    // The link target is relative, so it resolves to linked.json in the same folder as the link.
    ASSERT_EQ(0, symlink("linked.json", link.c_str()));
    ASSERT_EQ(0, Tessik({"--json", Good(), "--output=" + link}).status);
    struct stat st {};
    // lstat examines the link itself, which must still be a link after the write went through it
    // to the real file.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(GoodJson(Good()), ReadFile(real));

    const std::string fifo = dir + "/fifo.json";
    unlink(fifo.c_str());
    // A FIFO stands for a non-regular target; the run is expected to end with status 1 rather than
    // write into it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    const ModeRun refused = Tessik({"--json", Good(), "--output=" + fifo});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("tessik: " + fifo + ": could not write: not a regular file, which a save does not replace\n",
              refused.err);
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";

    const std::string priv = WriteFile("private.json", "old");
    // The mode is set explicitly so the check below does not depend on how the helper created the
    // file.
    ASSERT_EQ(0, chmod(priv.c_str(), 0600));
    ASSERT_EQ(0, Tessik({"--json", Good(), "--output=" + priv}).status);
    ASSERT_EQ(0, stat(priv.c_str(), &st));
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, dropping the
    // file-type bits.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(GoodJson(Good()), ReadFile(priv));
}

// A hand-edited document, white space first, keys in any order, becomes the
// container it describes; the JSON of that container reads back the same.
TEST(JsonCliOutput, EditedDocumentRoundTrips) {
    const std::string doc = WriteFile("edited.json",
                                      "\n  {\"root\": {\"children\": [{\"data\": \"ff\", \"id\": -3, \"type\": \"0x00000001\"}],"
                                      " \"type\": \"sean\", \"id\": 1}}");
    ASSERT_EQ(0, Tessik({doc, "--output=" + Out()}).status);
    const std::string bytes = ReadFile(Out());
    // Expected bytes: a 12-byte zero header, then sean holding one hand-built child. The child's
    // size is BE32(21), which is 20 header bytes plus one data byte. Its type is taken from
    // "0x00000001" as four bytes, its id -3 is stored as a 32-bit value, eight zero bytes follow,
    // and the data is 0xff.
    EXPECT_TRUE(bytes == std::string(12, '\0') + Parent("sean", 1, {BE32(21) + std::string("\0\0\0\x01", 4) +
                                                                     BE32(static_cast<uint32_t>(-3)) +
                                                                     std::string(8, '\0') + "\xff"}));
    // Round trip: the container is turned to JSON, that JSON is turned back, and the bytes must
    // match the first conversion.
    const ModeRun json = Tessik({"--json", Out()});
    ASSERT_EQ(0, json.status);
    const std::string again = WriteFile("again.json", json.out);
    ASSERT_EQ(0, Tessik({again, "--output=" + Out()}).status);
    EXPECT_TRUE(bytes == ReadFile(Out()));
}

}  // namespace
