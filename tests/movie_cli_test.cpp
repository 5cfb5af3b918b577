// `tessik --movie`: command lines with their expected output and exit
// status, the extracted files, the JSON document, and a failed write to
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <rapidjson/document.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "movie_builder.h"
#include "test_support.h"

using namespace testsupport;
using namespace moviebuilder;

namespace {

const std::string kReal = std::string(TESSIK_SOURCE_DIR) + "/tests/data/real/";
const std::string kMovie = kReal + "montemedia_QuickTimeLogo-Sprites.MOV";

// The real movie's containers in the order the mode lists them.
struct RealContainer {
    const char *heading;
    const char *file;
};
const RealContainer kRealContainers[] = {
    {"track 1 (sprt), moov/trak/mdia/minf/code, offset 716, 82 bytes", "montemedia_sprite_track_properties.qtac"},
    {"track 1 (sprt), sample 1, offset 2416, 112318 bytes", "montemedia_sprite_sample_1.qtac"},
    {"track 1 (sprt), sample 2, offset 114734, 214 bytes", "montemedia_sprite_sample_2.qtac"},
    {"track 1 (sprt), sample 3, offset 114948, 236 bytes", "montemedia_sprite_sample_3.qtac"},
    {"track 1 (sprt), sample 4, offset 115184, 236 bytes", "montemedia_sprite_sample_4.qtac"},
    {"track 1 (sprt), sample 5, offset 115420, 236 bytes", "montemedia_sprite_sample_5.qtac"},
    {"track 1 (sprt), sample 6, offset 115656, 236 bytes", "montemedia_sprite_sample_6.qtac"},
};

std::string Info(const std::string &label, const std::string &value) {
    std::string pad(label.size() < 26 ? 26 - label.size() : 0, ' ');
    return "+ " + pad + label + " : " + value + " \n";
}

// The report of one container as the settings-file run prints it, without
// that run's first line (the file's path) and its closing empty line.
std::string ReportOf(const std::string &file) {
    const ToolRun run = RunTessik({file});
    EXPECT_EQ(0, run.status) << file;
    const size_t first = run.out.find('\n') + 1;
    return run.out.substr(first, run.out.size() - first - 1);
}

std::string RealListing() {
    std::string out = Info("movie file", kMovie) + Info("containers", "7");
    for (const RealContainer &c : kRealContainers)
        out += "\n" + Info("container", c.heading) + ReportOf(kReal + c.file);
    return out + "\n";
}

const std::string kC1 = Container({Atom("sprt", 1, "abcd")});
const std::string kC2 = Container({Parent("dflt", 1, {Atom("name", 1, "x")})});

// A sprite track whose second chunk lies past the end of the file.
std::string ChunkPastTheEnd() {
    std::string m = MovieBytes({Track("sprt", {kC1, kC2, kC1}, {2, 1})});
    const size_t stco = m.find("stco") - 4;
    return m.replace(stco + 20, 4, BE32(0x00ffffff));
}

// A run with its standard error, which a file in the child catches.
struct ErrRun {
    ToolRun run;
    std::string err;
};
ErrRun RunWithErr(const std::vector<std::string> &args) {
    static int n = 0;
    const std::string file = TempDir() + "/movie-stderr-" + std::to_string(++n) + ".txt";
    ErrRun r{RunTessik(args,
                       [file] {
                           const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                           if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(98);
                           close(fd);
                       }),
             ""};
    r.err = ReadFile(file);
    return r;
}

// A sprite track whose second sample holds 4 bytes after its container.
std::string SampleLongerThanItsContainer() { return MovieBytes({Track("sprt", {kC1, kC2 + "tail"}, {2})}); }

struct CliCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

class MovieCli : public testing::TestWithParam<CliCase> {};

TEST_P(MovieCli, OutputAndStatus) {
    const CliCase &c = GetParam();
    const ToolRun run = RunTessik(c.args);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.status, run.status);
}

const std::string kDamaged = WriteFile("chunk-past-end.mov", ChunkPastTheEnd());
const std::string kUnsound = WriteFile("unsound.mov", MovieBytes({Track("sprt", {kC1, kC1.substr(0, 40) + "zzzz"}, {2})}));
const std::string kNotAMovie = kReal + "montemedia_sprite_sample_2.qtac";
const std::string kLonger = WriteFile("longer-sample.mov", SampleLongerThanItsContainer());
const std::string kWhole = MovieBytes({Track("sprt", {kC1, kC2}, {2})});
const std::string kCutShort = kWhole.substr(0, kWhole.size() - 10);

INSTANTIATE_TEST_SUITE_P(
    Table, MovieCli,
    testing::Values(
        CliCase{"realMovie", {"--movie", kMovie}, RealListing(), 0},
        // The samples start after 'moov' (433 bytes) and the 'mdat' header.
        // Samples 1 and 2 are listed; the damage (stderr) makes it 1.
        CliCase{"chunkPastTheEnd",
                {"--movie", kDamaged},
                Info("movie file", kDamaged) + Info("containers", "2") + "\n" +
                    Info("container", "track 1 (sprt), sample 1, offset 441, 56 bytes") + Info("depth", "1") +
                    Info("file size", "56") +
                    "+ sean[1]: (1 children)\n"
                    "+ .sprt[1]: 61 62 63 64                                     | abcd\n"
                    "\n" +
                    Info("container", "track 1 (sprt), sample 2, offset 497, 73 bytes") + Info("depth", "2") +
                    Info("file size", "73") +
                    "+ sean[1]: (1 children)\n"
                    "+ .dflt[1]: (1 children)\n"
                    "+ ..name[1]: 78                                              | x\n"
                    "\n",
                1},
        // The second sprite sample's root claims more than the sample holds.
        CliCase{"unsoundSample",
                {"--movie", kUnsound},
                Info("movie file", kUnsound) + Info("containers", "2") + "\n" +
                    Info("container", "track 1 (sprt), sample 1, offset 421, 56 bytes") + Info("depth", "1") +
                    Info("file size", "56") +
                    "+ sean[1]: (1 children)\n"
                    "+ .sprt[1]: 61 62 63 64                                     | abcd\n"
                    "\n" +
                    Info("container", "track 1 (sprt), sample 2, offset 477, 44 bytes") + Info("depth", "0") +
                    Info("file size", "44") + "\n",
                1},
        // The same damage gives the same status with and without --json.
        CliCase{"sampleLongerThanItsContainer",
                {"--movie", kLonger},
                Info("movie file", kLonger) + Info("containers", "2") + "\n" +
                    Info("container", "track 1 (sprt), sample 1, offset 421, 56 bytes") + Info("depth", "1") +
                    Info("file size", "56") +
                    "+ sean[1]: (1 children)\n"
                    "+ .sprt[1]: 61 62 63 64                                     | abcd\n"
                    "\n" +
                    Info("container", "track 1 (sprt), sample 2, offset 477, 77 bytes") + Info("depth", "2") +
                    Info("file size", "77") +
                    "+ sean[1]: (1 children)\n"
                    "+ .dflt[1]: (1 children)\n"
                    "+ ..name[1]: 78                                              | x\n"
                    "\n",
                1},
        // A settings file is the wrong kind, which is no damage.
        CliCase{"notAMovie", {"--movie", kNotAMovie}, "", 2},
        CliCase{"missingFile", {"--movie", TempDir() + "/none.mov"}, "", 1},
        CliCase{"folder", {"--movie", TempDir()}, "", 1},
        CliCase{"extractWithoutFolder", {"--movie", "--extract", kMovie}, "", 2},
        CliCase{"extractIntoAFile", {"--movie", "--extract=" + kMovie, kMovie}, "", 1},
        CliCase{"jsonWithExtract", {"--movie", "--json", "--extract=" + TempDir(), kMovie}, "", 1},
        CliCase{"outputIsRefused", {"--movie", "--json", "--output=" + TempDir() + "/movie.json", kMovie}, "", 2},
        CliCase{"jsonMissingFile", {"--movie", "--json", TempDir() + "/none.mov"}, "", 1}),
    [](const testing::TestParamInfo<CliCase> &info) { return std::string(info.param.name); });

TEST(MovieCliRuns, DefaultRunOnAMovieStaysTheSettingsReport) {
    const ToolRun run = RunTessik({kMovie});
    EXPECT_EQ(Info("settings file", kMovie), run.out.substr(0, run.out.find('\n') + 1));
}

TEST(MovieCliRuns, ExtractSavesEachContainerAsASettingsFile) {
    const std::string dir = TempDir() + "/extracted";
    const ToolRun run = RunTessik({"--movie", "--extract=" + dir, kMovie});
    EXPECT_EQ(0, run.status);
    // The sprite track's properties (minf/code), then its samples.
    std::vector<std::string> names = {"track1_properties.qtac"};
    for (int n = 1; n <= 6; ++n) names.push_back("track1_sample000" + std::to_string(n) + ".qtac");
    ASSERT_EQ(std::size(kRealContainers), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = "/" + names[i];
        const RealContainer &c = kRealContainers[i];
        EXPECT_TRUE(ReadFile(dir + name) == ReadFile(kReal + c.file)) << name;
        EXPECT_NE(std::string::npos, run.out.find(Info("saved as", dir + name))) << name;
        // Every other mode reads what was saved.
        EXPECT_EQ(ReportOf(kReal + c.file), ReportOf(dir + name)) << name;
    }
    // The manifest lists each file with its place and the digest that
    // coreutils' sha256sum computes for it.
    EXPECT_NE(std::string::npos, run.out.find(Info("manifest", dir + "/manifest.json")));
    rapidjson::Document manifest;
    ASSERT_FALSE(manifest.Parse(ReadFile(dir + "/manifest.json").c_str()).HasParseError());
    EXPECT_EQ(kMovie, manifest["movie"].GetString());
    const auto &files = manifest["files"].GetArray();
    ASSERT_EQ(names.size(), files.Size());
    for (size_t i = 0; i < files.Size(); ++i) {
        const auto &f = files[i];
        EXPECT_EQ(names[i], f["file"].GetString());
        EXPECT_EQ(1, f["track"].GetInt());
        if (i == 0) {
            EXPECT_STREQ("properties", f["sample"].GetString());
            EXPECT_STREQ("moov/trak/mdia/minf/code", f["atom"].GetString());
        } else {
            EXPECT_EQ(static_cast<int>(i), f["sample"].GetInt());
        }
        EXPECT_EQ(static_cast<int64_t>(ReadFile(dir + "/" + names[i]).size()), f["size"].GetInt64());
        FILE *sum = popen(("sha256sum '" + dir + "/" + names[i] + "'").c_str(), "r");
        ASSERT_NE(nullptr, sum);
        char digest[65] = {};
        ASSERT_EQ(64u, std::fread(digest, 1, 64, sum));
        pclose(sum);
        EXPECT_STREQ(digest, f["sha256"].GetString()) << names[i];
    }
    EXPECT_STREQ("716", std::to_string(files[0]["offset"].GetInt64()).c_str());
}

// A folder may be named "1", the text the library gives an option without a value.
TEST(MovieCliRuns, ExtractIntoAFolderNamedOne) {
    const std::string dir = TempDir() + "/one";
    mkdir(dir.c_str(), 0777);
    const ToolRun run = RunTessik({"--movie", "--extract=1", kMovie}, [dir] {
        if (chdir(dir.c_str()) != 0) _exit(99);
    });
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(ReadFile(dir + "/1/track1_properties.qtac") == ReadFile(kReal + kRealContainers[0].file));
}

TEST(MovieCliRuns, FailedWriteToStdoutIsStatusOne) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--movie", kMovie}, std::vector<std::string>{"--movie", "--json", kMovie}}) {
        const ToolRun run = RunTessik(args, [] {
            const int fd = open("/dev/full", O_WRONLY);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        });
        EXPECT_EQ(1, run.status) << args[1];
    }
}

// ---- --movie --json ------------------------------------------------------

struct JsonCase {
    const char *name;
    std::string movie;
    int status;
    size_t containers;
    // Which containers carry a damage member of their own (by index).
    std::vector<size_t> damaged_containers;
    // Whether the document has the atom tree's "damage" member.
    bool tree_damage;
    // The tracks (1-based) whose entry carries a "damage" member.
    std::vector<int> damaged_tracks;
};

void PrintTo(const JsonCase &c, std::ostream *os) { *os << c.name; }

class MovieJson : public testing::TestWithParam<JsonCase> {};

// Validates the document against docs/movie.schema.json (which refers to
// the settings schema for the container members).
void ExpectValid(const std::string &name, const std::string &text) {
    const std::string dir = TempDir() + "/movie-schema-" + name;
    mkdir(dir.c_str(), 0755);
    WriteFile("movie-schema-" + name + "/" + name + ".json", text);
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = std::string(python) + " " + TESSIK_SOURCE_DIR + "/tests/validate_json.py " +
                                TESSIK_SOURCE_DIR + "/docs/movie.schema.json " + dir + " >&2";
    EXPECT_EQ(0, std::system(command.c_str())) << name;
}

TEST_P(MovieJson, DocumentStatusAndDamage) {
    const JsonCase &c = GetParam();
    const ToolRun run = RunTessik({"--movie", "--json", c.movie});
    EXPECT_EQ(c.status, run.status);
    ExpectValid(c.name, run.out);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(run.out.c_str()).HasParseError()) << run.out;
    EXPECT_EQ(c.movie, doc["file"].GetString());
    EXPECT_EQ(static_cast<int64_t>(ReadFile(c.movie).size()), doc["size"].GetInt64());
    const auto &containers = doc["containers"].GetArray();
    ASSERT_EQ(c.containers, containers.Size());
    for (size_t i = 0; i < containers.Size(); ++i) {
        const bool expected = std::find(c.damaged_containers.begin(), c.damaged_containers.end(), i) !=
                              c.damaged_containers.end();
        EXPECT_EQ(expected, containers[i].HasMember("damage")) << "container " << i;
    }
    // Every damage has the settings document's shape, an object.
    ASSERT_EQ(c.tree_damage, doc.HasMember("damage"));
    if (c.tree_damage) {
        EXPECT_TRUE(doc["damage"].IsObject() && doc["damage"].HasMember("offset"));
    }
    const auto &tracks = doc["tracks"].GetArray();
    for (size_t i = 0; i < tracks.Size(); ++i) {
        const bool expected = std::find(c.damaged_tracks.begin(), c.damaged_tracks.end(), static_cast<int>(i + 1)) !=
                              c.damaged_tracks.end();
        EXPECT_EQ(expected, tracks[i].HasMember("damage")) << "track " << i + 1;
        if (expected) {
            EXPECT_TRUE(tracks[i]["damage"].IsObject() && tracks[i]["damage"].HasMember("what"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MovieJson,
    testing::Values(JsonCase{"realMovie", kMovie, 0, 7, {}, false, {}},
                    JsonCase{"chunkPastTheEnd", kDamaged, 1, 2, {}, false, {1}},
                    JsonCase{"unsoundSample", kUnsound, 1, 2, {1}, false, {}},
                    JsonCase{"sampleLongerThanItsContainer", kLonger, 1, 2, {1}, false, {}},
                    JsonCase{"sharedChunks", WriteFile("shared-json.mov", SharedChunks(kC1, 8, 64)), 0, 8, {}, false, {}},
                    // 'mdat' runs 10 bytes past the end: the tree is damaged,
                    // and so is the track whose second sample lay there.
                    JsonCase{"cutShort", WriteFile("cut-short.mov", kCutShort), 1, 1, {}, true, {1}}),
    [](const testing::TestParamInfo<JsonCase> &info) { return std::string(info.param.name); });

// Each container of the real movie: its place as the listing's heading
// gives it, and its tree and members exactly those of `tessik --json` on
// the settings file it is byte for byte.
TEST(MovieJsonRuns, RealContainersAreTheirSettingsDocuments) {
    const ToolRun run = RunTessik({"--movie", "--json", kMovie});
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(run.out.c_str()).HasParseError());
    const auto &tracks = doc["tracks"].GetArray();
    ASSERT_EQ(2u, tracks.Size());
    EXPECT_STREQ("sprt", tracks[0]["handler"].GetString());
    EXPECT_EQ(6, tracks[0]["samples"].GetInt());
    EXPECT_STREQ("text", tracks[1]["handler"].GetString());
    const auto &containers = doc["containers"].GetArray();
    ASSERT_EQ(std::size(kRealContainers), containers.Size());
    for (size_t i = 0; i < containers.Size(); ++i) {
        const RealContainer &real = kRealContainers[i];
        const auto &c = containers[i];
        const std::string place = c.HasMember("sample") ? "sample " + std::to_string(c["sample"].GetInt())
                                                        : std::string(c["atom"].GetString());
        const std::string heading = "track " + std::to_string(c["track"].GetInt()) + " (" +
                                    c["handler"].GetString() + "), " + place + ", offset " +
                                    std::to_string(c["offset"].GetInt64()) + ", " +
                                    std::to_string(c["size"].GetInt64()) + " bytes";
        EXPECT_EQ(real.heading, heading);
        const ToolRun settings = RunTessik({"--json", kReal + real.file});
        ASSERT_EQ(0, settings.status) << real.file;
        rapidjson::Document expected;
        ASSERT_FALSE(expected.Parse(settings.out.c_str()).HasParseError());
        // Every member but the file's label is the container's own.
        expected.RemoveMember("file");
        rapidjson::Document got;
        got.CopyFrom(c, got.GetAllocator());
        for (const char *place_member : {"track", "handler", "sample", "atom", "offset", "time", "duration",
                                         "time_seconds", "duration_seconds"})
            got.RemoveMember(place_member);
        EXPECT_TRUE(expected == got) << real.file;
    }
}

// The container's damage in the document is what the listing says on
// standard error, and where.
TEST(MovieJsonRuns, ContainerDamageIsInTheDocument) {
    const ErrRun text = RunWithErr({"--movie", kLonger});
    const ErrRun json = RunWithErr({"--movie", "--json", kLonger});
    const std::string line = "tessik: container 2 of " + kLonger + " is damaged\n";
    EXPECT_EQ(line, text.err);
    EXPECT_EQ(line, json.err);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.run.out.c_str()).HasParseError());
    const auto &damage = doc["containers"][1]["damage"];
    EXPECT_EQ(73, damage["offset"].GetInt());
    EXPECT_STREQ("4 bytes after the root atom, which ends at 73", damage["what"].GetString());
    EXPECT_STREQ("7461696c", doc["containers"][1]["trailing"].GetString());
}

// 1,024 chunks that all start at the same 1,024 samples: a million samples
// claimed, 1,024 containers listed, each once, with its uses (the samples
// start after 'moov' (4,497 bytes) and the 'mdat' header); the work and
// the output follow the containers (the listing's length bounds them).
TEST(MovieCliRuns, SharedBytesAreListedOnce) {
    constexpr int kEach = 1024;
    const std::string movie = WriteFile("shared-chunks-cli.mov", SharedChunks(kC1, kEach, kEach));
    const ToolRun text = RunTessik({"--movie", movie});
    EXPECT_EQ(0, text.status);
    EXPECT_EQ(0u, text.out.find(Info("movie file", movie) + Info("containers", "1024")));
    EXPECT_NE(std::string::npos,
              text.out.find(Info("container", "track 1 (sprt), sample 1024 (and 1023 more samples of the same "
                                              "bytes), offset 61793, 56 bytes")));
    size_t headings = 0;
    for (size_t at = text.out.find("container : "); at != std::string::npos; at = text.out.find("container : ", at + 1))
        ++headings;
    EXPECT_EQ(static_cast<size_t>(kEach), headings);
    EXPECT_GT(static_cast<size_t>(kEach) * 400, text.out.size());

    const ToolRun json = RunTessik({"--movie", "--json", movie});
    EXPECT_EQ(0, json.status);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.out.c_str()).HasParseError());
    EXPECT_EQ(kEach * kEach, doc["tracks"][0]["samples"].GetInt());
    const auto &containers = doc["containers"].GetArray();
    ASSERT_EQ(static_cast<size_t>(kEach), containers.Size());
    for (size_t i = 0; i < containers.Size(); ++i) {
        EXPECT_EQ(static_cast<int>(i + 1), containers[i]["sample"].GetInt());
        EXPECT_EQ(kEach, containers[i]["uses"].GetInt());
    }

    const std::string dir = TempDir() + "/shared-extract";
    EXPECT_EQ(0, RunTessik({"--movie", "--extract=" + dir, movie}).status);
    EXPECT_TRUE(ReadFile(dir + "/track1_sample1024.qtac") == kC1);
    EXPECT_EQ(-1, access((dir + "/track1_sample1025.qtac").c_str(), F_OK));
}

// --extract makes new files only: even with --force, a link at a name it
// writes is not followed (whether it leads anywhere or not), a file there
// is left alone, and each refusal is one line naming the file, with status 1.
TEST(MovieCliRuns, ExtractNeverWritesThroughALinkOrOverAFile) {
    const std::string movie = WriteFile("extract-guard.mov", MovieBytes({Track("sprt", {kC1, kC2, kC1}, {3})}));
    const std::string dir = TempDir() + "/guarded";
    mkdir(dir.c_str(), 0777);
    const std::string victim = WriteFile("victim.txt", "victim");
    const std::string nowhere = TempDir() + "/created-through-link.txt";
    ASSERT_EQ(0, symlink("../victim.txt", (dir + "/track1_sample0001.qtac").c_str()));
    ASSERT_EQ(0, symlink(nowhere.c_str(), (dir + "/track1_sample0002.qtac").c_str()));
    WriteFile("guarded/track1_sample0003.qtac", "mine");
    const ErrRun r = RunWithErr({"--movie", "--extract=" + dir, "--force", movie});
    EXPECT_EQ(1, r.run.status);
    EXPECT_EQ("tessik: cannot save " + dir + "/track1_sample0001.qtac: a symbolic link has that name, and a save never follows one\n"
              "tessik: cannot save " + dir + "/track1_sample0002.qtac: a symbolic link has that name, and a save never follows one\n"
              "tessik: cannot save " + dir + "/track1_sample0003.qtac: the file exists, and a save never replaces one\n",
              r.err);
    EXPECT_EQ("victim", ReadFile(victim));
    EXPECT_EQ(-1, access(nowhere.c_str(), F_OK));
    EXPECT_EQ("mine", ReadFile(dir + "/track1_sample0003.qtac"));
    EXPECT_EQ(std::string::npos, r.run.out.find("saved as"));

    // A second run into the same folder replaces what the first wrote, and
    // only that (its manifest lists them with their digests).
    const std::string fresh = TempDir() + "/twice";
    EXPECT_EQ(0, RunTessik({"--movie", "--extract=" + fresh, movie}).status);
    EXPECT_EQ(0, RunTessik({"--movie", "--extract=" + fresh, movie}).status);
    EXPECT_TRUE(ReadFile(fresh + "/track1_sample0002.qtac") == kC2);
}

// A file that cannot be walked: one line with the system's words, in
// every form of the mode.
TEST(MovieCliRuns, UnreadableMovieSaysWhy) {
    struct Case {
        std::string path;
        const char *why;
    };
    const Case cases[] = {{TempDir() + "/none.mov", "No such file or directory"}, {TempDir(), "Is a directory"}};
    for (const Case &c : cases) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--movie", c.path}, std::vector<std::string>{"--movie", "--json", c.path},
              std::vector<std::string>{"--movie", "--extract=" + TempDir() + "/unread", c.path}}) {
            const ErrRun r = RunWithErr(args);
            EXPECT_EQ(1, r.run.status);
            EXPECT_EQ("", r.run.out);
            EXPECT_EQ("tessik: cannot read " + c.path + ": " + c.why + "\n", r.err) << args[1];
        }
    }
}

}  // namespace
