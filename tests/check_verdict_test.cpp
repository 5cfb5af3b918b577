// check_verdict_test.cpp - one verdict per file wherever it is checked:
// alone, in a batch, in text and in JSON lines; each line's kind; a movie
// in a folder checked as a movie; files of other kinds beside them.
#include <algorithm>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const std::string kReal = std::string(TESSIK_SOURCE_DIR) + "/tests/data/real/";

// The line of `path` among JSON lines ("" when none names it).
std::string LineOf(const std::string &lines, const std::string &path) {
    const size_t at = lines.find("{\"path\": \"" + path + "\"");
    if (at == std::string::npos) return "";
    return lines.substr(at, lines.find('\n', at) - at);
}

struct Cut {
    const char *name;
    size_t keep;  // bytes kept of the real export settings
    const char *words;
};

// A settings file cut short anywhere is damaged, with what was lost, and
// the same alone, in a batch and in JSON.
TEST(Verdict, CutShortIsDamagedEverywhere) {
    const std::string whole = ReadFile(kReal + "openharmony_movie_export_settings.qtac");
    const std::vector<Cut> cuts = {
        {"inside the container header", 7, "the file is 7 bytes long, too short for the 12-byte container header"},
        {"inside the root header", 20, "too short for the 20-byte header of the root atom at offset 12"},
        {"inside the tree", 500, "the root atom at offset 12 claims 958 bytes, but the file ends 470 bytes before"},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteFile(std::string("cut-") + std::to_string(c.keep) + ".qtac", whole.substr(0, c.keep));
        const ToolRun alone = RunTessik({"--check", file});
        EXPECT_EQ(1, alone.status);
        EXPECT_EQ(file + ": error: ", alone.out.substr(0, file.size() + 9)) << alone.out;
        EXPECT_NE(std::string::npos, alone.out.find(c.words)) << alone.out;
        const ToolRun batch = RunTessik({"--check", file, kReal + "montemedia_sprite_sample_2.qtac"});
        EXPECT_EQ(1, batch.status);
        EXPECT_EQ(0u, batch.out.find(file + ": damaged at offset ")) << batch.out;
        EXPECT_NE(std::string::npos, batch.out.find(c.words)) << batch.out;
        const ToolRun json = RunTessik({"--check", "--json", file});
        EXPECT_EQ(1, json.status);
        const std::string line = LineOf(json.out, file);
        EXPECT_NE(std::string::npos, line.find("\"verdict\": \"damaged\", \"kind\": \"settings\"")) << json.out;
        EXPECT_NE(std::string::npos, line.find(c.words)) << line;
    }
}

// A folder as an archivist has it: settings files, a movie under a name
// that does not say so, a movie cut short, a JSON settings document, text,
// an image, an empty file; every file one line with its kind and verdict.
TEST(Verdict, MixedFolderUnderR) {
    const std::string top = TempDir() + "/archive";
    mkdir(top.c_str(), 0755);
    mkdir((top + "/deep").c_str(), 0755);
    const std::string movie = ReadFile(kReal + "montemedia_QuickTimeLogo-Sprites.MOV");
    WriteFile("archive/deep/clip", movie);
    WriteFile("archive/settings.qtac", ReadFile(kReal + "openharmony_movie_export_settings.qtac"));
    WriteFile("archive/sprite.qtac", ReadFile(kReal + "montemedia_sprite_sample_1.qtac"));
    WriteFile("archive/notes.txt", "a note, not settings\n");
    WriteFile("archive/empty", "");
    WriteFile("archive/picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'));
    const ToolRun doc = RunTessik({"--json", kReal + "montemedia_sprite_sample_2.qtac"});
    ASSERT_EQ(0, doc.status);
    WriteFile("archive/doc.json", doc.out);
    // The movie's first sample cut off: its tables point past the file's end.
    WriteFile("archive/cut.mov", movie.substr(0, movie.size() - 2000));

    const ToolRun r = RunTessik({"--check", "-r", "--json", "-j", "2", top});
    EXPECT_EQ(2, r.status) << r.out;
    struct Want {
        const char *name;
        const char *verdict_and_kind;
    };
    const std::vector<Want> wants = {
        {"/cut.mov", "\"verdict\": \"damaged\", \"kind\": \"movie\""},
        {"/deep/clip", "\"verdict\": \"ok\", \"kind\": \"movie\""},
        {"/doc.json", "\"verdict\": \"ok\", \"kind\": \"json\""},
        {"/empty", "\"verdict\": \"not a settings file\", \"kind\": \"other\""},
        {"/notes.txt", "\"verdict\": \"not a settings file\", \"kind\": \"other\""},
        {"/picture.png", "\"verdict\": \"not a settings file\", \"kind\": \"other\""},
        {"/settings.qtac", "\"verdict\": \"ok\", \"kind\": \"settings\""},
        {"/sprite.qtac", "\"verdict\": \"ok\", \"kind\": \"settings\""},
    };
    EXPECT_EQ(wants.size(), static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'))) << r.out;
    for (const Want &w : wants) {
        const std::string line = LineOf(r.out, top + w.name);
        EXPECT_NE(std::string::npos, line.find(w.verdict_and_kind)) << w.name << ": " << line;
    }
    // The export settings carry their summary; a sprite sample has none.
    const std::string settings = LineOf(r.out, top + "/settings.qtac");
    EXPECT_NE(std::string::npos, settings.find("\"summary\": {\"file\": ")) << settings;
    EXPECT_NE(std::string::npos, settings.find("\"sample_rate\": 22050.0")) << settings;
    EXPECT_NE(std::string::npos, LineOf(r.out, top + "/sprite.qtac").find("\"summary\": null"));
    // The damaged movie says where, inside the movie.
    const std::string cut = LineOf(r.out, top + "/cut.mov");
    EXPECT_NE(std::string::npos, cut.find("\"damage\": [{\"offset\": ")) << cut;
    // The same verdicts as text lines.
    const ToolRun text = RunTessik({"--check", "-r", top});
    EXPECT_EQ(2, text.status);
    EXPECT_NE(std::string::npos, text.out.find(top + "/deep/clip: ok\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find(top + "/cut.mov: damaged at offset ")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find(top + "/empty: not a settings file: the file is empty\n")) << text.out;
}

// An implausible sprite sample inside a movie is found at its place there.
TEST(Verdict, MovieContainersAreCheckedAsSettingsFiles) {
    std::string movie = ReadFile(kReal + "montemedia_QuickTimeLogo-Sprites.MOV");
    // Sample 2 (at 114734) holds one 'sprt' ID 1; its ID becomes 0.
    const size_t sample = 114734;
    const size_t sprt = movie.find("sprt", sample + 12 + 20);
    ASSERT_LT(sprt, sample + 214);
    movie.replace(sprt + 4, 4, std::string(4, '\0'));
    const std::string file = WriteFile("implausible.mov", movie);
    const ToolRun plain = RunTessik({"--check", "--json", file, file});
    EXPECT_EQ(0, plain.status) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find("\"verdict\": \"implausible\", \"kind\": \"movie\"")) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find("{\"offset\": " + std::to_string(sprt + 4) +
                                                ", \"path\": \"track 1, sample 2: sprt[0]\""))
        << plain.out;
    EXPECT_EQ(1, RunTessik({"--check", "--strict", file, file}).status);
}

// A movie checked alone has the verdict it has in a batch, its findings as
// lines of their own; from standard input, which cannot be walked as a
// movie, it is refused with the reason, alone and in a batch.
TEST(Verdict, AMovieAloneIsCheckedAsAMovie) {
    const std::string real = ReadFile(kReal + "montemedia_QuickTimeLogo-Sprites.MOV");
    std::string implausible = real;
    const size_t sprt = implausible.find("sprt", 114734 + 12 + 20);
    implausible.replace(sprt + 4, 4, std::string(4, '\0'));
    const std::string kIdZero = "warning: track 1, sample 2: atom sprt[0] at offset 32, byte 40: ID 0, where IDs start at 1\n";
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> flags;
        int status;
        std::string first;  // the first line, after the file's name
    } cases[] = {
        {"sound.mov", real, {}, 0, ""},
        {"implausible.mov", implausible, {}, 0, kIdZero},
        {"implausible.mov", implausible, {"--strict"}, 1, kIdZero},
        {"cut.mov", real.substr(0, 3000), {}, 1,
         "error: track 1: sample 1 of track 1 (112318 bytes at 2416) runs past the data that holds it (ends at 3000)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flags.empty() ? "" : " " + c.flags[0]));
        const std::string file = WriteFile(c.name, c.bytes);
        std::vector<std::string> args{"--check"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(file);
        const ToolRunWithErrors alone = RunTessikWithErrors(args);
        EXPECT_EQ(c.status, alone.status) << alone.err;
        EXPECT_EQ("", alone.err);
        if (c.first.empty()) EXPECT_EQ("", alone.out);
        else EXPECT_EQ(0u, alone.out.find(file + ": " + c.first)) << alone.out;
        args.push_back(kReal + "montemedia_sprite_sample_1.qtac");
        EXPECT_EQ(c.status, RunTessik(args).status);
    }
    const std::string file = WriteFile("piped.mov", real);
    const auto from_file = [&file] {
        const int fd = open(file.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
    };
    EXPECT_EQ(2, RunTessik({"--check", "-"}, from_file).status);
    const ToolRun batch = RunTessik({"--check", "-r", "-"}, from_file);
    EXPECT_EQ(2, batch.status);
    EXPECT_EQ("-: cannot be read: a movie, which --check reads from its file: give the file's name\n", batch.out);
}

}  // namespace
