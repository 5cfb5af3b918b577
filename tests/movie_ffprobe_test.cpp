// movie_ffprobe_test.cpp - the real sprite movie, edited through
// tessik --movie --container=SEL, read by ffprobe (a reader that is not ours)
// before and after: it still opens, says nothing new on its error output, and
// sees the same streams, chapters and packets, but for the one sample edited.
// Without ffprobe the tests fail; TESSIK_SKIP_FFPROBE=1 makes that a skip.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTessik;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kReal = std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV";

// The path of ffprobe on PATH, or "" when there is none.
std::string FindFfprobe() {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/ffprobe";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct Probe {
    int status = -1;
    // "key=value" lines of ffprobe's flat output; a packet's keys are
    // "packet.STREAM.N.FIELD" with N its rank in its stream by decoding time,
    // so that the order in which ffprobe meets packets does not matter.
    std::map<std::string, std::string> fields;
    std::vector<std::string> messages;  // its error output, the movie's path as MOVIE
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

Probe RunFfprobe(const std::string &ffprobe, const std::string &movie) {
    const std::string out_path = movie + ".ffprobe-out";
    const std::string err_path = movie + ".ffprobe-err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(ffprobe.c_str(), "ffprobe", "-v", "warning", "-of", "flat", "-show_streams", "-show_format",
              "-show_chapters", "-show_packets", "-show_data_hash", "SHA256", movie.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Probe probe;
    probe.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    for (std::string line : Lines(ReadFile(err_path))) {
        for (size_t at; (at = line.find(movie)) != std::string::npos;) line.replace(at, movie.size(), "MOVIE");
        probe.messages.push_back(line);
    }
    // packets.packet.I.FIELD=VALUE, gathered per packet and then keyed again.
    std::map<int, std::map<std::string, std::string>> packets;
    const std::string kPacket = "packets.packet.";
    for (const std::string &line : Lines(ReadFile(out_path))) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.rfind(kPacket, 0) == 0) {
            const size_t dot = key.find('.', kPacket.size());
            if (dot == std::string::npos) continue;
            packets[std::stoi(key.substr(kPacket.size(), dot - kPacket.size()))][key.substr(dot + 1)] = value;
        } else {
            probe.fields[key] = value;
        }
    }
    std::vector<std::map<std::string, std::string>> ordered;
    for (auto &[index, packet] : packets) ordered.push_back(packet);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        const int sa = std::stoi(a.at("stream_index")), sb = std::stoi(b.at("stream_index"));
        return sa != sb ? sa < sb : std::stoll(a.at("dts")) < std::stoll(b.at("dts"));
    });
    std::map<std::string, int> rank;
    for (const auto &packet : ordered) {
        const std::string stream = packet.at("stream_index");
        const std::string prefix = "packet." + stream + "." + std::to_string(++rank[stream]) + ".";
        for (const auto &[field, value] : packet) probe.fields[prefix + field] = value;
    }
    return probe;
}

// What an edit may change in ffprobe's view: the file's name and size, and
// the bit rates that it works out from the sizes of the samples.
bool MayDiffer(const std::string &key) {
    return key == "format.filename" || key == "format.size" || key == "format.bit_rate" ||
           key == "streams.stream.0.bit_rate";
}

struct Case {
    const char *name;
    // When not empty: a --json run on the original movie whose output is the
    // document that "REPLACE" in the edit stands for.
    std::vector<std::string> json;
    std::vector<std::string> edit;  // before the movie
    int sample;                     // the sprite sample edited (stream 0's packet); 0 for the properties
    // The movie edited holds a second 'moov' after its data, as a write-back
    // killed before its commit leaves it (here a copy of the first).
    bool uncommitted_moov = false;
};

// The movie with a copy of its first 'moov' appended.
std::string WithUncommittedMoov(const std::string &movie) {
    for (size_t at = 0; at + 8 <= movie.size();) {
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(movie[at + i])); };
        const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size < 8 || at + size > movie.size()) break;
        if (movie.compare(at + 4, 4, "moov") == 0) return movie + movie.substr(at, size);
        at += size;
    }
    return movie;
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MovieFfprobe : public testing::TestWithParam<Case> {};

TEST_P(MovieFfprobe, EditedMovieReadsAsBefore) {
    const std::string ffprobe = FindFfprobe();
    if (ffprobe.empty()) {
        const char *skip = std::getenv("TESSIK_SKIP_FFPROBE");
        if (skip && std::string(skip) == "1") GTEST_SKIP() << "no ffprobe on PATH (TESSIK_SKIP_FFPROBE=1)";
        FAIL() << "no ffprobe on PATH: install ffmpeg (tools/install-test-deps.sh, run by make test), "
                  "or set TESSIK_SKIP_FFPROBE=1 to skip these tests";
    }
    const Case &c = GetParam();
    const std::string name = std::string("ffprobe_") + c.name;
    const std::string original = WriteFile(name + "_original.mov", ReadFile(kReal));
    const std::string movie =
        WriteFile(name + ".mov", c.uncommitted_moov ? WithUncommittedMoov(ReadFile(kReal)) : ReadFile(kReal));
    if (c.uncommitted_moov) {
        ASSERT_GT(ReadFile(movie).size(), ReadFile(kReal).size());
    }
    std::vector<std::string> args = c.edit;
    if (!c.json.empty()) {
        std::vector<std::string> json = c.json;
        json.push_back(original);
        const testsupport::ToolRun doc = RunTessik(json);
        ASSERT_EQ(doc.status, 0) << doc.out;
        const std::string path = WriteFile(name + ".json", doc.out);
        for (std::string &a : args)
            if (a == "--replace=REPLACE") a = "--replace=" + path;
    }
    args.push_back(movie);
    const testsupport::ToolRun run = RunTessik(args);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_NE(ReadFile(movie), ReadFile(original));

    const Probe before = RunFfprobe(ffprobe, original);
    const Probe after = RunFfprobe(ffprobe, movie);
    ASSERT_EQ(before.status, 0);
    EXPECT_EQ(after.status, 0);
    // What the comparison below stands on: the two tracks, the sprite
    // track's six samples as packets, and the text track's three samples as
    // the chapters' titles (ffprobe reads a chapter track for its titles and
    // shows none of its packets).
    ASSERT_EQ(before.fields.count("format.nb_streams"), 1u);
    EXPECT_EQ(before.fields.at("format.nb_streams"), "2");
    for (const char *key : {"streams.stream.0.codec_type", "streams.stream.0.duration", "streams.stream.0.nb_frames",
                            "streams.stream.1.codec_type", "streams.stream.1.nb_frames", "chapters.chapter.2.tags.title",
                            "packet.0.1.data_hash", "packet.0.6.data_hash"})
        EXPECT_EQ(before.fields.count(key), 1u) << key;

    for (const std::string &line : after.messages)
        EXPECT_NE(std::find(before.messages.begin(), before.messages.end(), line), before.messages.end())
            << "new message from ffprobe: " << line;

    const std::string edited = "packet.0." + std::to_string(c.sample) + ".";
    std::map<std::string, std::string> keys = before.fields;
    keys.insert(after.fields.begin(), after.fields.end());
    for (const auto &[key, value] : keys) {
        const auto was = before.fields.find(key), is = after.fields.find(key);
        const std::string old_value = was == before.fields.end() ? "(none)" : was->second;
        const std::string new_value = is == after.fields.end() ? "(none)" : is->second;
        if (c.sample != 0 && key == edited + "data_hash") {
            EXPECT_NE(new_value, old_value) << "ffprobe does not see the edited sample";
        } else if (c.sample != 0 && (key == edited + "size" || key == edited + "pos")) {
            EXPECT_NE(new_value, "(none)") << key;
        } else if (!MayDiffer(key)) {
            EXPECT_EQ(new_value, old_value) << key;
        }
    }
}

const std::string kMatrix = "sprt[3]/\\x00\\x00\\x00\\x01";
// Sprite 3's matrix with x moved from 51 to 100 (16.16).
const std::string kNewMatrix = std::string("00010000") + "00000000" + "00000000" + "00000000" + "00010000" +
                               "00000000" + "00640000" + "001e0000" + "40000000";

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieFfprobe,
    testing::Values(
        // In place: same size, one page.
        Case{"sprite_position",
             {},
             {"--movie", "--container=track=1,sample=2", "--set=" + kMatrix + "=hex:" + kNewMatrix},
             2},
        Case{"background_colour", {}, {"--movie", "--container=track=1,properties", "--set=\\x00\\x00\\x00e=hex:0000ffff0000"}, 0},
        // Appended in a new 'mdat', its chunk split from its neighbours, and
        // the movie atom grown: a new one after the data, the old one 'free'.
        Case{"larger_sample_one_replaced",
             {"--movie", "--container=track=1,sample=1", "--set=sprt[1]/name=text:a longer sprite name", "--parents",
              "--json"},
             {"--movie", "--container=track=1,sample=1", "--replace=REPLACE"},
             1},
        Case{"smaller_sample_one_replaced",
             {"--movie", "--container=track=1,sample=5", "--set=sprt[1]/name=text:renamed", "--parents", "--json"},
             {"--movie", "--container=track=1,sample=1", "--replace=REPLACE"},
             1},
        Case{"removed_atom", {}, {"--movie", "--container=track=1,sample=2", "--remove=sprt[3]/\\x00\\x00\\x00\\x05"}, 2},
        // The properties container grows inside the movie atom, which grows.
        Case{"larger_properties", {}, {"--movie", "--container=1", "--set=name=text:background"}, 0},
        // A killed write-back's second 'moov' is not the movie: the edit
        // goes into the first, and the second is retired before the commit.
        Case{"larger_sample_one_after_a_killed_write_back",
             {"--movie", "--container=track=1,sample=1", "--set=sprt[1]/name=text:a longer sprite name", "--parents",
              "--json"},
             {"--movie", "--container=track=1,sample=1", "--replace=REPLACE"},
             1,
             true},
        Case{"sprite_position_after_a_killed_write_back",
             {},
             {"--movie", "--container=track=1,sample=2", "--set=" + kMatrix + "=hex:" + kNewMatrix},
             2,
             true}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
