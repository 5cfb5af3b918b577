// movie_edit_cli_test.cpp - tessik --movie --container=SEL: the data verbs on
// one container of the real sprite movie, written back and read again with
// --movie --extract, and the command line's refusals.
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "movie_builder.h"
#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTessik;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kReal = std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV";
const std::string kPropertiesSample = std::string(TESSIK_REAL_DIR) + "/montemedia_sprite_track_properties.qtac";
constexpr int kContainers = 7;  // the properties, then samples 1 to 6

// Every container of the movie as --movie --extract saves it.
std::vector<std::string> Extracted(const std::string &movie, const std::string &dir) {
    const testsupport::ToolRun run = RunTessik({"--movie", "--extract=" + dir, movie});
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> all;
    all.push_back(ReadFile(dir + "/track1_properties.qtac"));
    for (int i = 1; i < kContainers; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "/track1_sample%04d.qtac", i);
        all.push_back(ReadFile(dir + name));
    }
    return all;
}

struct Case {
    const char *name;
    std::vector<std::string> args;  // before the movie
    int changed;                    // 0-based index of the container that changes
    const char *get;                // --get of the changed container afterwards
    const char *value;              // what it prints
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MovieEditCli : public testing::TestWithParam<Case> {};

TEST_P(MovieEditCli, EditedContainerAndTheOthersReadBack) {
    const Case &c = GetParam();
    const std::string dir = TempDir() + "/" + c.name;
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string movie = WriteFile(std::string(c.name) + "/m.mov", ReadFile(kReal));
    const std::vector<std::string> before = Extracted(movie, dir + "/before");
    std::vector<std::string> args = c.args;
    args.push_back(movie);
    const testsupport::ToolRun run = RunTessik(args);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> after = Extracted(movie, dir + "/after");
    for (int i = 0; i < kContainers; ++i) {
        if (i == c.changed) EXPECT_NE(after[i], before[i]);
        else EXPECT_EQ(after[i], before[i]) << "container " << i + 1;
    }
    const testsupport::ToolRun got =
        RunTessik({"--movie", "--container=" + std::to_string(c.changed + 1), std::string("--get=") + c.get, movie});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, std::string(c.value) + "\n");
    const testsupport::ToolRun check =
        RunTessik({"--movie", "--container=" + std::to_string(c.changed + 1), "--check", movie});
    EXPECT_EQ(check.status, 0) << check.out;
}

const std::string kMatrix = "sprt[3]/\\x00\\x00\\x00\\x01";
// Sprite 3's matrix with x moved from 51 to 100 (16.16).
const std::string kNewMatrix = std::string("00010000") + "00000000" + "00000000" + "00000000" + "00010000" +
                               "00000000" + "00640000" + "001e0000" + "40000000";

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieEditCli,
    testing::Values(
        Case{"sprite_position",
             {"--movie", "--container=track=1,sample=2", "--set=" + kMatrix + "=hex:" + kNewMatrix},
             2,
             "sprt[3]/\\x00\\x00\\x00\\x01",
             kNewMatrix.c_str()},
        Case{"background_colour",
             {"--movie", "--container=track=1,properties", "--set=\\x00\\x00\\x00e=hex:0000ffff0000"},
             0,
             "\\x00\\x00\\x00e",
             "0000ffff0000"},
        Case{"new_atom_grows_sample_one",
             {"--movie", "--container=2", "--set=sprt[1]/name=text:a longer sprite name", "--parents"},
             1,
             "sprt[1]/name",
             "61206c6f6e67657220737072697465206e616d65"},
        Case{"removed_atom",
             {"--movie", "--container=track=1,sample=2", "--remove=sprt[3]/\\x00\\x00\\x00\\x05"},
             2,
             "sprt[3]/\\x00\\x00\\x00\\x04",
             "0001"}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(MovieEditCliReplace, LargerContainerFromAJsonDocumentGoesInAndOutputLeavesTheMovie) {
    const std::string movie = WriteFile("replace_in.mov", ReadFile(kReal));
    const std::string out = TempDir() + "/replace_out.mov";
    const testsupport::ToolRun json =
        RunTessik({"--movie", "--container=track=1,sample=5", "--set=sprt[1]/name=text:renamed", "--parents",
                   "--json", movie});
    ASSERT_EQ(json.status, 0);
    const std::string doc = WriteFile("replace.json", json.out);
    const testsupport::ToolRun run =
        RunTessik({"--movie", "--container=track=1,sample=1", "--replace=" + doc, "--output=" + out, movie});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(movie), ReadFile(kReal));
    const testsupport::ToolRun name = RunTessik({"--movie", "--container=2", "--get=sprt[1]/name", "--as=text", out});
    EXPECT_EQ(name.out, "renamed\n");
    // --diff=OLD compares a settings file (here the JSON document) with the selected container.
    const testsupport::ToolRun same = RunTessik({"--movie", "--container=2", "--diff=" + doc, out});
    EXPECT_EQ(same.status, 0) << same.out;
    const testsupport::ToolRun differs = RunTessik({"--movie", "--container=3", "--diff=" + doc, out});
    EXPECT_EQ(differs.status, 1);
}

// --explain reads the selected container as it reads a settings file: the
// properties container's background colour, by its name.
TEST(MovieEditCliExplain, SelectedContainerIsExplained) {
    const testsupport::ToolRun run = RunTessik({"--movie", "--container=track=1,properties", "--explain", kReal});
    EXPECT_EQ(run.status, 0) << run.out;
    const testsupport::ToolRun whole = RunTessik({"--explain", WriteFile("props.qtac", ReadFile(kPropertiesSample))});
    EXPECT_EQ(whole.status, 0) << whole.out;
    // The same container explained from the movie and from its extracted file
    // differs only in the first line, which names the file.
    EXPECT_EQ(run.out.substr(run.out.find('\n')), whole.out.substr(whole.out.find('\n')));
    EXPECT_NE(std::string::npos, run.out.find("rgb(")) << run.out;
}

// --check --json gives the verdict of the selected container, the line that
// the container's extracted file gets but for the path, which names the
// container in the movie; --strict goes with it.
TEST(MovieEditCliCheck, JsonVerdictIsTheSelectedContainers) {
    const std::string dir = TempDir() + "/check_json";
    ASSERT_EQ(RunTessik({"--movie", "--extract=" + dir, kReal}).status, 0);
    const struct {
        const char *selection;
        const char *file;   // as --extract names it
        const char *place;  // after the movie's path
    } cases[] = {
        {"1", "track1_properties.qtac", " (track 1, properties)"},
        {"track=1,sample=2", "track1_sample0002.qtac", " (track 1, sample 2)"},
        {"7", "track1_sample0006.qtac", " (track 1, sample 6)"},
    };
    for (const auto &c : cases) {
        for (const std::string strict : {"", "--strict"}) {
            std::vector<std::string> args = {"--movie", std::string("--container=") + c.selection, "--check", "--json"};
            std::vector<std::string> alone = {"--check", "--json"};
            if (!strict.empty()) {
                args.push_back(strict);
                alone.push_back(strict);
            }
            args.push_back(kReal);
            const std::string file = dir + "/" + c.file;
            alone.push_back(file);
            const testsupport::ToolRun run = RunTessik(args);
            const testsupport::ToolRun expected = RunTessik(alone);
            ASSERT_EQ(expected.status, 0) << expected.out;
            std::string line = expected.out;
            const std::string path = "\"path\": \"" + file + "\"";
            ASSERT_EQ(0u, line.find("{" + path)) << line;
            line.replace(1, path.size(), "\"path\": \"" + kReal + c.place + "\"");
            EXPECT_EQ(run.status, 0) << c.selection << " " << strict << "\n" << run.out;
            EXPECT_EQ(run.out, line) << c.selection << " " << strict;
        }
    }
}

TEST(MovieEditCliRefuses, DamagedMovieIsLeftAsItWas) {
    using namespace moviebuilder;
    const std::string sample = testsupport::Container({testsupport::Atom("data", 1, "abcd")});
    const std::string bytes = MovieBytes({Track("sprt", {sample, sample}, {1})});
    const std::string movie = WriteFile("damaged_cli.mov", bytes);
    const testsupport::ToolRun run =
        RunTessik({"--movie", "--container=track=1,sample=1", "--set=data=text:x", movie});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(movie), bytes);
}

TEST(MovieEditCliRefuses, SelectionsAndOptions) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--movie", "--container=track=1", "--json"}, 1},
        {{"--movie", "--container=0", "--json"}, 1},
        {{"--movie", "--container=8", "--json"}, 1},
        {{"--movie", "--container=track=1,sample=7", "--json"}, 1},
        {{"--movie", "--container=track=2,properties", "--json"}, 1},
        {{"--movie", "--container=1"}, 1},
        {{"--movie", "--container=1", "--get=sean", "--check"}, 2},
        {{"--movie", "--container=1", "--extract=x"}, 2},
        {{"--movie", "--container=1", "--json", "--output=x"}, 1},
        {{"--container=1", "--json"}, 2},
    };
    const std::string movie = WriteFile("refused_cli.mov", ReadFile(kReal));
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(movie);
        EXPECT_EQ(RunTessik(args).status, c.status) << args[1] << " " << args[2];
    }
    EXPECT_EQ(ReadFile(movie), ReadFile(kReal));
}


// Two edits of one container of a movie at once (two sprites' names in
// sample 1): the movie's lock is held from the read of the container to its
// write, so both exit 0 and both edits are in the file, round after round.
// Without it, the second write-back put back the container as it read it
// before the first one's write, and one edit was lost in about half the
// rounds.
TEST(MovieEditCliConcurrent, BothEditsAreKept) {
    const std::string movie = TempDir() + "/concurrent.mov";
    const auto spawn = [&](const std::string &sprite, const std::string &name) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string sel = "--container=track=1,sample=1";
            const std::string set = "--set=" + sprite + "/name=text:" + name;
            execl(TESSIK_BINARY, "tessik", "--movie", sel.c_str(), set.c_str(), "--parents", movie.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    };
    for (int round = 0; round < 12; ++round) {
        WriteFile("concurrent.mov", ReadFile(kReal));
        const std::string first = "first edit, round " + std::to_string(round);
        const std::string second = "second edit, round " + std::to_string(round);
        const pid_t a = spawn("sprt[1]", first);
        const pid_t b = spawn("sprt[2]", second);
        int sa = 0, sb = 0;
        ASSERT_EQ(waitpid(a, &sa, 0), a);
        ASSERT_EQ(waitpid(b, &sb, 0), b);
        ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << "round " << round;
        ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << "round " << round;
        EXPECT_EQ(RunTessik({"--movie", "--container=track=1,sample=1", "--get=sprt[1]/name", "--as=text", movie}).out,
                  first + "\n")
            << "round " << round;
        EXPECT_EQ(RunTessik({"--movie", "--container=track=1,sample=1", "--get=sprt[2]/name", "--as=text", movie}).out,
                  second + "\n")
            << "round " << round;
    }
}

}  // namespace

namespace {

// A track can hold a 'code' atom besides its properties (here one inside a
// 'gmhd' before it): --container=track=T,properties reads and writes the
// properties atom itself, the one the write-back writes, and no other.
TEST(MovieEditCliProperties, ReadsTheAtomItWrites) {
    using namespace moviebuilder;
    using testsupport::Atom;
    using testsupport::Container;
    const std::string other = Container({Atom("leaf", 1, "AAAA")});
    const std::string properties = Container({Atom("leaf", 1, "BBBB")});
    TrackSpec t = Track("sprt", {Container({Atom("samp", 1, "x")})}, {1});
    t.minf_extra = Box("gmhd", Box("code", other)) + Box("code", properties);
    const std::string movie = WriteFile("two_codes.mov", MovieBytes({t}));

    const testsupport::ToolRun got =
        RunTessik({"--movie", "--container=track=1,properties", "--get=leaf", "--as=hex", movie});
    EXPECT_EQ(0, got.status);
    EXPECT_EQ("42424242\n", got.out);

    const std::string out = TempDir() + "/two_codes_set.mov";
    const testsupport::ToolRun set = RunTessik(
        {"--movie", "--container=track=1,properties", "--set=leaf=hex:43434343", "--output=" + out, movie});
    ASSERT_EQ(0, set.status) << set.out;
    const std::string written = ReadFile(out);
    EXPECT_NE(std::string::npos, written.find("CCCC"));
    EXPECT_EQ(std::string::npos, written.find("BBBB"));
    EXPECT_NE(std::string::npos, written.find("AAAA")) << "the other 'code' atom changed";
    const testsupport::ToolRun again =
        RunTessik({"--movie", "--container=track=1,properties", "--get=leaf", "--as=hex", out});
    EXPECT_EQ("43434343\n", again.out);
}

// --diff=OTHER where OTHER is a movie compares the container at the same
// place in both: same (0), different (1, the change named), trouble (2).
TEST(MovieEditCliDiff, SameContainerOfTwoMovies) {
    const std::string edited = WriteFile("edited.mov", ReadFile(kReal));
    ASSERT_EQ(0, RunTessik({"--movie", "--container=track=1,sample=2", "--set=sprt[3]/layer=value:7", edited}).status);
    const struct {
        std::string selection, other, movie;
        std::string out;
        int status;
    } runs[] = {
        {"--container=track=1,sample=2", kReal, edited, "~ sprt[3]/0x00000005: -1 -> 7\n", 1},
        {"--container=track=1,sample=2", edited, kReal, "~ sprt[3]/0x00000005: 7 -> -1\n", 1},
        {"--container=track=1,sample=1", kReal, edited, "", 0},
        {"--container=track=1,properties", kReal, edited, "", 0},
        {"--container=2", kReal, kReal, "", 0},
        // The place is missing in one movie or the other.
        {"--container=track=1,sample=99", kReal, edited, "", 2},
        {"--container=track=1,sample=2", WriteFile("short.mov", ReadFile(kReal).substr(0, 3000)), edited, "", 2},
    };
    for (const auto &r : runs) {
        const testsupport::ToolRun run = RunTessik({"--movie", r.selection, "--diff=" + r.other, r.movie});
        EXPECT_EQ(r.out, run.out) << r.selection << " " << r.other;
        EXPECT_EQ(r.status, run.status) << r.selection << " " << r.other;
    }
}

}  // namespace
