// movie_salvage_cli_test.cpp - tessik --salvage --movie M --output=OUT on
// movies built here: OUT's containers as --movie --extract saves them pass
// --check --strict, the sound ones keep their bytes, M is never changed,
// and the exit status and report say what happened.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "movie_builder.h"
#include "pellorkit.h"
#include "test_support.h"

namespace {

using namespace moviebuilder;
using testsupport::Atom;
using testsupport::Container;
using testsupport::Parent;
using testsupport::ReadFile;
using testsupport::RunTessik;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSound = Container({Atom("name", 1, "sound"), Atom("size", 1, "abcd")});
const std::string kNested =
    Container({Parent("pare", 1, {Atom("aaaa", 1, "first"), Atom("bbbb", 1, "second")}), Atom("last", 1, "zz")});
// Cut inside its own bytes: the root and 'last' claim more than is there.
const std::string kTruncated = kNested.substr(0, kNested.size() - 25);

// The first leaf claims 999 bytes; its sibling is still found after it.
std::string ImpossibleChild() {
    std::string b = Container({Atom("aaaa", 1, "abcd"), Atom("bbbb", 1, "efgh")});
    b.replace(32, 4, testsupport::BE32(999));
    return b;
}

// Bytes whose root claims more than they hold, with no plausible atom
// inside: nothing can be salvaged.
std::string Garbage() { return std::string(12, '\0') + testsupport::BE32(60) + std::string(40, 'x'); }

struct Ran {
    int status;
    std::string err;
};

Ran Salvage(std::vector<std::string> args) {
    const std::string err_path = TempDir() + "/movie-salvage-stderr";
    std::vector<std::string> all = {"--salvage", "--movie"};
    all.insert(all.end(), args.begin(), args.end());
    const testsupport::ToolRun run = RunTessik(all, [&] {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    });
    EXPECT_EQ(run.out, "") << "the report goes to standard error";
    return Ran{run.status, ReadFile(err_path)};
}

struct Case {
    const char *name;
    std::string movie;
    int status;
    std::vector<std::string> said;  // in the report, in this order
    int containers;                 // files --extract saves from OUT
    std::string left = "";          // the one of them left damaged, as it was in M
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MovieSalvageCli : public testing::TestWithParam<Case> {};

TEST_P(MovieSalvageCli, OutHoldsSoundContainersAndTheMovieStays) {
    const Case &c = GetParam();
    const std::string dir = TempDir() + "/movie-salvage-" + c.name;
    std::filesystem::create_directories(dir);
    const std::string movie = WriteFile(std::string("movie-salvage-") + c.name + "/m.mov", c.movie);
    const std::string out = dir + "/out.mov";
    const Ran ran = Salvage({movie, "--output=" + out});
    EXPECT_EQ(ran.status, c.status) << ran.err;
    size_t at = 0;
    for (const std::string &words : c.said) {
        const size_t found = ran.err.find(words, at);
        EXPECT_NE(found, std::string::npos) << "'" << words << "' not in, or out of order:\n" << ran.err;
        if (found != std::string::npos) at = found + words.size();
    }
    EXPECT_EQ(ReadFile(movie), c.movie);
    if (c.status == 2) {
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    if (c.status == 0) {
        EXPECT_EQ(ReadFile(out), c.movie);
    }
    const std::string extracted = dir + "/extracted";
    ASSERT_EQ(RunTessik({"--movie", "--extract=" + extracted, out}).status, c.left.empty() ? 0 : 1);
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(extracted)) {
        if (entry.path().extension() != ".qtac") continue;
        ++count;
        if (entry.path().filename() == c.left) {
            EXPECT_EQ(ReadFile(entry.path().string()), Garbage());
            continue;
        }
        const testsupport::ToolRun check = RunTessik({"--check", "--strict", entry.path().string()});
        EXPECT_EQ(check.status, 0) << entry.path() << ": " << check.out;
    }
    EXPECT_EQ(count, c.containers);
    // The sound first sample keeps its bytes.
    EXPECT_EQ(ReadFile(extracted + "/track1_sample0001.qtac"), kSound);
}


INSTANTIATE_TEST_SUITE_P(
    Movies, MovieSalvageCli,
    testing::Values(
        Case{"sound", MovieBytes({Track("sprt", {kSound, kSound, kSound}, {2, 1})}), 0,
             {"every container is sound; ", "is a copy of it\n"}, 3},
        Case{"truncated_sample", MovieBytes({Track("sprt", {kSound, kTruncated}, {2})}), 1,
             {"(track 1, sample 2): offset ", "(track 1, sample 2): ", " atoms salvaged, ",
              ": 1 container salvaged into "},
             2},
        Case{"impossible_child", MovieBytes({Track("sprt", {kSound, ImpossibleChild(), kSound}, {1, 2})}), 1,
             {"(track 1, sample 2): offset 32, ", "2 atoms salvaged"}, 3},
        Case{"damaged_properties",
             MovieBytes({Track("sprt", {kSound, kTruncated}, {1, 1}, false, Box("code", kTruncated))}), 1,
             {"(track 1, sample 2): ", "(track 1, properties): offset ", "2 containers salvaged"}, 3},
        Case{"two_tracks_sound_one_untouched",
             MovieBytes({Track("sprt", {kSound}, {1}), Track("sprt", {ImpossibleChild()}, {1})}), 1,
             {"(track 2, sample 1): offset 32"}, 2},
        Case{"some_salvaged_one_not", MovieBytes({Track("sprt", {kSound, Garbage(), kTruncated}, {3})}), 1,
             {"(track 1, sample 2): nothing could be salvaged: ", "; left as it is\n", "(track 1, sample 3): ",
              "1 container salvaged"},
             3, "track1_sample0002.qtac"},
        Case{"nothing_salvageable", MovieBytes({Track("sprt", {kSound, Garbage()}, {2})}), 2,
             {"nothing could be salvaged", "no damaged container could be salvaged; nothing was written\n"}, 0},
        Case{"damaged_tables", MovieBytes({Track("sprt", {kTruncated, kTruncated}, {1})}), 2,
             {"; nothing was written\n"}, 0}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Samples whose chunks share bytes: every one of them gets the salvaged
// container, not only the first.
TEST(MovieSalvageCliShared, EverySampleOfSharedBytesIsSalvaged) {
    const std::string bytes = SharedChunks(kTruncated, 1, 3);
    const std::string movie = WriteFile("movie-salvage-shared.mov", bytes);
    const std::string out = TempDir() + "/movie-salvage-shared-out.mov";
    const Ran ran = Salvage({movie, "--output=" + out});
    ASSERT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("its bytes serve 3 samples"), std::string::npos) << ran.err;
    EXPECT_EQ(ReadFile(movie), bytes);
    const std::string extracted = TempDir() + "/movie-salvage-shared-extracted";
    ASSERT_EQ(RunTessik({"--movie", "--extract=" + extracted, out}).status, 0);
    // The three share the salvaged bytes, as they shared the damaged ones:
    // one container, sound, that serves them all.
    const std::string path = extracted + "/track1_sample0001.qtac";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(RunTessik({"--check", "--strict", path}).status, 0);
    NrMovieScan scan;
    ASSERT_EQ(0, nr_find_movie_containers_quiet(out.c_str(), &scan, nullptr));
    uint64_t uses = 0;
    for (int32_t i = 0; i < scan.count; ++i) {
        if (scan.containers[i].sample == 0) continue;
        EXPECT_EQ(1, scan.containers[i].sound) << "sample " << scan.containers[i].sample;
        uses += scan.containers[i].uses;
    }
    EXPECT_EQ(3u, uses);
    nr_dispose_movie_scan(&scan);
}

// Thousands of samples whose chunks all share one damaged container: OUT
// holds the salvaged container once, every sample still shares it, and OUT
// stays within a small multiple of the movie (one copy a sample made it
// hundreds of times larger).
TEST(MovieSalvageCliShared, SharedSamplesStayShared) {
    std::vector<std::string> leaves;
    for (int32_t i = 1; i <= 100; ++i) leaves.push_back(Atom("leaf", i, "0123456789"));
    const std::string big = Container({Parent("pare", 1, leaves)});
    const std::string damaged = big.substr(0, big.size() - 15);  // the last leaf cut short
    const uint32_t samples = 2000;
    const std::string bytes = SharedChunks(damaged, 1, samples);
    const std::string movie = WriteFile("movie-salvage-shared-many.mov", bytes);
    const std::string out = TempDir() + "/movie-salvage-shared-many-out.mov";
    const Ran ran = Salvage({movie, "--output=" + out});
    ASSERT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("its bytes serve 2000 samples"), std::string::npos) << ran.err;
    const std::string salvaged = ReadFile(out);
    EXPECT_LT(salvaged.size(), 4 * bytes.size()) << "a movie of " << bytes.size() << " bytes";
    NrMovieScan scan;
    ASSERT_EQ(0, nr_find_movie_containers_quiet(out.c_str(), &scan, nullptr));
    std::vector<NrMovieContainer> listed;
    for (int32_t i = 0; i < scan.count; ++i)
        if (scan.containers[i].sample != 0) listed.push_back(scan.containers[i]);
    nr_dispose_movie_scan(&scan);
    ASSERT_EQ(1u, listed.size()) << "distinct sample containers in OUT";
    EXPECT_EQ(1, listed[0].sound);
    EXPECT_EQ(samples, listed[0].uses);
}

TEST(MovieSalvageCliJson, OneObjectNamesEachContainerAndItsChanges) {
    const std::string movie =
        WriteFile("movie-salvage-json.mov", MovieBytes({Track("sprt", {kSound, ImpossibleChild()}, {2})}));
    const Ran ran = Salvage({"--json", movie, "--output=" + TempDir() + "/movie-salvage-json-out.mov"});
    EXPECT_EQ(ran.status, 1);
    for (const char *words : {"\"result\": \"salvaged\", \"containers\": [\n  {\"track\": 1, \"sample\": 2, \"uses\": 1, "
                              "\"result\": \"salvaged\", \"atoms\": 2, \"changes\": [{\"offset\": 12, ",
                              "{\"offset\": 32, \"length\": 24, \"what\": \"dropped\", "})
        EXPECT_NE(ran.err.find(words), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.back(), '\n');
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '{'), std::count(ran.err.begin(), ran.err.end(), '}'));
}

TEST(MovieSalvageCliRefuses, OutputNamingTheMovieOrStandardOutput) {
    const std::string bytes = MovieBytes({Track("sprt", {kSound, kTruncated}, {2})});
    const std::string movie = WriteFile("movie-salvage-self.mov", bytes);
    for (const std::string &out : {movie, std::string("-")}) {
        const Ran ran = Salvage({movie, "--output=" + out});
        EXPECT_EQ(ran.status, 2) << out;
        EXPECT_NE(ran.err.find("never into the movie itself"), std::string::npos) << ran.err;
        EXPECT_EQ(ReadFile(movie), bytes);
    }
    EXPECT_EQ(Salvage({movie}).status, 2) << "OUT is needed";
}

}  // namespace
