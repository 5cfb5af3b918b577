// ffmpeg_support.h - running tessik, ffmpeg and ffprobe from the export
// tests: a program run from an argument vector with its outputs kept, the
// test pattern that the exports encode, and ffprobe's view of a movie
// (fields, the order of its top-level atoms, key-frame distance, picture
// types). Without ffmpeg and ffprobe on PATH the tests that need them fail;
// TESSIK_SKIP_FFMPEG=1 makes that a skip.
#ifndef TESSIK_FFMPEG_SUPPORT_H
#define TESSIK_FFMPEG_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace ffmpegsupport {

using testsupport::ReadFile;
using testsupport::TempDir;

struct Ran {
    std::string out;
    std::string err;
    int status;  // -1 when a signal ended it
    int signal;
};

// Runs a program from an argument vector, its outputs kept in files; in the
// folder `cwd` when given, with PATH set to `path` when given.
inline Ran RunArgs(const std::vector<std::string> &argv, const std::string &cwd = "", const char *path = nullptr) {
    static int serial = 0;
    const std::string base = TempDir() + "/run" + std::to_string(++serial);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (path != nullptr) setenv("PATH", path, 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return Ran{ReadFile(base + ".out"), ReadFile(base + ".err"), WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
               WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0};
}

inline Ran Tessik(std::vector<std::string> args, const std::string &cwd = "", const char *path = nullptr) {
    args.insert(args.begin(), TESSIK_BINARY);
    return RunArgs(args, cwd, path);
}

inline bool HaveFfmpeg() {
    return RunArgs({"ffmpeg", "-version"}).status == 0 && RunArgs({"ffprobe", "-version"}).status == 0;
}

// SECONDS (one unless said) of a 64x48 test pattern at 10 frames per
// second, and a stereo sine tone at 44100 Hz, as raw RGB and 16-bit PCM in a
// QuickTime movie; made once for each length.
inline const std::string &SourceMovie(int seconds = 1) {
    static std::map<int, std::string> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    const std::string p = TempDir() + "/source" + (seconds == 1 ? std::string() : std::to_string(seconds)) + ".mov";
    const std::string length = std::to_string(seconds);
    const Ran r = RunArgs({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                           "testsrc=size=64x48:rate=10:duration=" + length, "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=" + length, "-ac", "2", "-shortest",
                           "-c:v", "rawvideo", "-pix_fmt", "rgb24", "-c:a", "pcm_s16le", p});
    EXPECT_EQ(0, r.status) << r.err;
    return made.emplace(seconds, p).first->second;
}

// ffprobe's view of a movie: "v.FIELD" of its first video stream, "a.FIELD"
// of its first sound stream, "format.FIELD", "streams" (how many).
inline std::map<std::string, std::string> Probe(const std::string &movie) {
    const Ran r = RunArgs({"ffprobe", "-v", "error", "-of", "flat", "-show_streams", "-show_format", movie});
    std::map<std::string, std::string> fields;
    int streams = 0;
    std::istringstream lines(r.out);
    std::map<std::string, std::string> kind;  // stream index -> "v" or "a"
    std::vector<std::pair<std::string, std::string>> raw;
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        raw.emplace_back(line.substr(0, eq), value);
    }
    for (const auto &[key, value] : raw) {
        if (key.rfind("streams.stream.", 0) == 0 && key.size() > 15 && key.substr(key.find('.', 15) + 1) == "codec_type") {
            const std::string index = key.substr(15, key.find('.', 15) - 15);
            if (!kind.count(index)) ++streams;
            if (value == "video" && std::find_if(kind.begin(), kind.end(), [](auto &k) { return k.second == "v"; }) == kind.end())
                kind[index] = "v";
            else if (value == "audio" && std::find_if(kind.begin(), kind.end(), [](auto &k) { return k.second == "a"; }) == kind.end())
                kind[index] = "a";
            else
                kind[index] = "other";
        }
    }
    for (const auto &[key, value] : raw) {
        if (key.rfind("format.", 0) == 0) fields[key] = value;
        if (key.rfind("streams.stream.", 0) != 0) continue;
        const size_t dot = key.find('.', 15);
        const auto k = kind.find(key.substr(15, dot - 15));
        if (k != kind.end() && k->second != "other") fields[k->second + "." + key.substr(dot + 1)] = value;
    }
    fields["streams"] = std::to_string(streams);
    return fields;
}

// The types of the file's top-level atoms, in order.
inline std::string TopLevelAtoms(const std::string &movie) {
    const std::string bytes = ReadFile(movie);
    std::string order;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = (uint64_t(uint8_t(bytes[at])) << 24) | (uint64_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint64_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | uint8_t(bytes[at + 8 + i]);
        }
        if (size < 8) break;
        order += (order.empty() ? "" : " ") + bytes.substr(at + 4, 4);
        at += size;
    }
    return order;
}

// The longest run of frames from one key frame to the next (by the video
// packets' K flags), and the picture types of the decoded frames.
inline int LongestKeyFrameGap(const std::string &movie) {
    const Ran r = RunArgs({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                           "-of", "csv=p=0", movie});
    int longest = 0, since = 0;
    bool first = true;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] == 'K' && !first) {
            longest = std::max(longest, since);
            since = 0;
        }
        first = false;
        ++since;
    }
    return std::max(longest, since);
}

inline std::string PictureTypes(const std::string &movie) {
    const Ran r = RunArgs({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type",
                           "-of", "csv=p=0", movie});
    std::string types;
    for (char c : r.out)
        if (c != '\n') types += c;
    return types;
}

}  // namespace ffmpegsupport

#define NEED_FFMPEG()                                                                     \
    do {                                                                                  \
        if (!ffmpegsupport::HaveFfmpeg()) {                                               \
            if (std::getenv("TESSIK_SKIP_FFMPEG") != nullptr) GTEST_SKIP() << "no ffmpeg"; \
            FAIL() << "ffmpeg and ffprobe are needed (tools/install-test-deps.sh)";         \
        }                                                                                 \
    } while (0)

#endif
