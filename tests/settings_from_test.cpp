// settings_from_test.cpp - tessik --settings-from=MOVIE --output=OUT: movies
// exported as tests/export_test.cpp exports them (settings built in the
// test, ffmpeg's test pattern and a sine tone), their settings read back and
// compared with the settings they were made with in everything a movie
// tells; then exported again with the settings read back, and the two
// movies compared with ffprobe. The real exporter's file read back from its
// own export holds the same bytes but where it says "the source's". Then the
// refusals, and damaged or odd movies, which are refused or read, never a
// crash. Without ffmpeg and ffprobe on PATH the tests fail;
// TESSIK_SKIP_FFMPEG=1 makes that a skip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ffmpeg_support.h"
#include "pellorkit.h"
#include "settings_builder.h"
#include "test_support.h"

namespace {

using namespace ffmpegsupport;
using namespace settingsbuilder;
using testsupport::Container;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kReal = std::string(TESSIK_REAL_DIR) + "/openharmony_movie_export_settings.qtac";
const std::string kSprites = std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV";

// The export settings of a settings file, through the library.
NRExportSettings SettingsOf(const std::string &path) {
    NRExportSettings s{};
    QTAtomContainer c = nullptr;
    EXPECT_EQ(0, nr_file_to_atom_container(path.c_str(), &c)) << path;
    if (c == nullptr) return s;
    char *why = nullptr;
    EXPECT_EQ(0, nr_export_settings_read(c, &s, &why)) << path << ": " << (why != nullptr ? why : "");
    std::free(why);
    nr_document_dispose(c);
    return s;
}

// Settings read back from MOVIE into OUT: the run, which must succeed,
// say nothing on standard error, and write a file --check finds sound.
Ran ReadBack(const std::string &movie, const std::string &out) {
    const Ran run = Tessik({"--settings-from=" + movie, "--output=" + out});
    EXPECT_EQ(0, run.status) << movie << "\n" << run.err;
    EXPECT_EQ("", run.err) << movie;
    EXPECT_EQ(0, run.out.rfind("settings from " + movie + " written to " + out + "\n", 0)) << run.out;
    const Ran check = Tessik({"--check", "--strict", out});
    EXPECT_EQ(0, check.status) << out << "\n" << check.out << check.err;
    return run;
}

uint32_t Fixed(int32_t whole) { return static_cast<uint32_t>(whole) << 16; }

// A four-character code as the library writes it.
std::string TypeText(OSType type) {
    char *text = nr_type_text(type);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

struct FromCase {
    const char *name;
    std::vector<std::string> atoms;
    int seconds = 1;        // the source's length
    int key_frames = -1;    // the key frame rate read back; -1: not compared
    int reordering = 0;     // frame reordering read back
    int depth = 0;          // the depth read back when not the settings' own (0)
};

void PrintTo(const FromCase &c, std::ostream *os) { *os << c.name; }

const FromCase kCases[] = {
    {"animation_24", Video("rle ", 24)},
    {"animation_16", Video("rle ", 16)},
    {"animation_32", Video("rle ", 32)},
    {"animation_40_greys", Video("rle ", 40)},
    // Three seconds: key frames at 0, 4, 8, ... and a distance of 4 read back.
    {"animation_key_frames", {VideoOnly("rle ", 24, 0, 4), Flag("enso", false)}, 3, 4},
    // One key frame in ten: the distance read back is the whole movie.
    {"animation_one_key_frame", {VideoOnly("rle ", 24, 0, 24), Flag("enso", false)}, 1, 10},
    // Every frame a key frame.
    {"png_32", Video("png ", 32), 1, 1},
    {"photo_jpeg", Video("jpeg", 24), 1, 1},
    {"uncompressed_24", Video("raw ", 24), 1, 1},
    {"component_video", Video("yuv2", 24), 1, 1},
    {"cinepak", Video("cvid", 24)},
    {"mpeg4_no_b_frames_key_frames", {VideoOnly("mp4v", 24, 0, 5, {Flag("bfra", false)}), Flag("enso", false)}, 3, 5},
    {"h264_b_frames", {VideoOnly("avc1", 24, 0, 30, {Flag("bfra", true)}), Flag("enso", false)}, 3, 30, 1},
    {"h264_rate_size_limit",
     {VideoOnly("avc1", 24, 25, 6, {Drat(6000), Flag("bfra", false)}), ImageSize(96, 64), Flag("enso", false)}, 3, 6},
    {"sound_sowt", Sounded("sowt", 22050, 16, 1)},
    {"sound_twos", Sounded("twos", 11025, 16, 2)},
    {"sound_offset_binary", Sounded("raw ", 8000, 8, 1)},
    {"sound_in24", Sounded("in24", 48000, 24, 2)},
    {"sound_fl32", Sounded("fl32", 44100, 32, 1)},
    {"sound_ulaw", Sounded("ulaw", 8000, 8, 1)},
    {"sound_ima4", Sounded("ima4", 22050, 16, 2)},
    {"sound_aac", Sounded("aac ", 22050, 16, 2)},
    {"sound_alac", Sounded("alac", 44100, 16, 1)},
    // Zeros keep the source's size, frame rate, sound rate and channels,
    // which the movie then tells.
    {"zeros_keep_the_source",
     {VideoOnly("rle ", 24, 0, 0), ImageSize(0, 0), Sound("sowt", 0, 16, 0), Flag("envi", true), Flag("enso", true)}},
    {"both_tracks_fast_start",
     {VideoOnly("rle ", 32, 0, 24), Sound("sowt", 22050, 16, 1), Flag("envi", true), Flag("enso", true),
      FastStart(true)},
     3, 24},
    {"fast_start_off", {VideoOnly("rle ", 24), Flag("enso", false), FastStart(false)}},
};

class SettingsFrom : public testing::TestWithParam<FromCase> {};

// What ffprobe says of two movies that must agree.
void ExpectSameMovies(const std::string &first, const std::string &second) {
    std::map<std::string, std::string> a = Probe(first);
    std::map<std::string, std::string> b = Probe(second);
    for (const char *key : {"streams", "v.codec_name", "v.codec_tag_string", "v.pix_fmt", "v.width", "v.height",
                            "v.r_frame_rate", "a.codec_name", "a.codec_tag_string", "a.sample_rate", "a.channels",
                            "a.bits_per_sample"}) {
        EXPECT_EQ(a[key], b[key]) << key;
    }
    EXPECT_EQ(TopLevelAtoms(first), TopLevelAtoms(second));
    if (a["v.codec_name"].empty()) return;
    EXPECT_EQ(LongestKeyFrameGap(first), LongestKeyFrameGap(second));
    const std::string pictures_a = PictureTypes(first);
    const std::string pictures_b = PictureTypes(second);
    EXPECT_EQ(pictures_a.find('B') != std::string::npos, pictures_b.find('B') != std::string::npos)
        << pictures_a << " / " << pictures_b;
}

TEST_P(SettingsFrom, GivesTheSettingsTheMovieWasMadeWith) {
    NEED_FFMPEG();
    const FromCase &c = GetParam();
    const std::string source = SourceMovie(c.seconds);
    const std::string settings = WriteFile(std::string("from-") + c.name + ".st", Container(c.atoms));
    const std::string movie = TempDir() + "/from-" + c.name + ".mov";
    const Ran exported = Tessik({"--export=" + settings, source, movie});
    ASSERT_EQ(0, exported.status) << exported.err;

    const std::string back = TempDir() + "/from-" + c.name + ".back.st";
    ReadBack(movie, back);
    const NRExportSettings made = SettingsOf(settings);
    const NRExportSettings got = SettingsOf(back);
    const bool video = nr_export_settings_video(&made) != 0;
    const bool sound = nr_export_settings_sound(&made) != 0;
    EXPECT_EQ(video ? 1 : 0, got.export_video);
    EXPECT_EQ(sound ? 1 : 0, got.export_sound);
    EXPECT_EQ(made.fast_start == 1 ? 1 : 0, got.fast_start);
    if (video) {
        EXPECT_EQ(made.codec_type, got.codec_type);
        EXPECT_EQ(c.depth != 0 ? c.depth : made.depth, got.depth);
        EXPECT_EQ(made.width != 0 ? made.width : 64, got.width);
        EXPECT_EQ(made.height != 0 ? made.height : 48, got.height);
        EXPECT_EQ(made.frame_rate != 0 ? static_cast<uint32_t>(made.frame_rate) : Fixed(10),
                  static_cast<uint32_t>(got.frame_rate));
        if (c.key_frames >= 0) {
            EXPECT_EQ(c.key_frames, got.key_frame_rate);
        }
        EXPECT_EQ(c.reordering, got.frame_reordering);
        if (made.data_rate > 0) {
            EXPECT_GT(got.data_rate, 0);
            EXPECT_LE(got.data_rate, made.data_rate * 5 / 4);
        }
    }
    if (sound) {
        EXPECT_EQ(made.sound_format, got.sound_format);
        EXPECT_EQ(made.sample_rate != 0 ? made.sample_rate : Fixed(44100), got.sample_rate);
        EXPECT_EQ(made.sample_size, got.sample_size);
        EXPECT_EQ(made.channels != 0 ? made.channels : 2, got.channels);
    }

    // Exported again with what was read back: the same movie, as ffprobe
    // sees it, and the same settings read back from it.
    const std::string again = TempDir() + "/from-" + c.name + ".again.mov";
    const Ran second = Tessik({"--export=" + back, source, again});
    ASSERT_EQ(0, second.status) << second.err;
    ExpectSameMovies(movie, again);
    const std::string back_again = TempDir() + "/from-" + c.name + ".again.st";
    ReadBack(again, back_again);
    if (got.data_rate == 0) {
        EXPECT_EQ(ReadFile(back), ReadFile(back_again));
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, SettingsFrom, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FromCase> &info) { return std::string(info.param.name); });

// The real exporter's file, exported and read back: the same bytes, but
// for the frame rate and size it leaves to the source (0), which the movie
// tells (10 frames per second, 64 x 48). Three seconds, so that its key
// frames every 24 frames show.
TEST(SettingsFromReal, TheExportersFileComesBack) {
    NEED_FFMPEG();
    const std::string source = SourceMovie(3);
    const std::string movie = TempDir() + "/real-export.mov";
    Ran run = Tessik({"--export=" + kReal, source, movie});
    ASSERT_EQ(0, run.status) << run.err;
    const std::string back = TempDir() + "/real-back.st";
    run = ReadBack(movie, back);
    EXPECT_NE(std::string::npos, run.out.find("data rate: Animation is not made to a data rate; written 0")) << run.out;

    const std::string expected = WriteFile("real-expected.st", ReadFile(kReal));
    run = Tessik({"--set=vide/tprl=hex:00000200000a000000000018", "--set=isiz/iwdt=int32:64",
                  "--set=isiz/ihgt=int32:48", expected});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(ReadFile(expected), ReadFile(back));

    const Ran summary = Tessik({"--summary", back});
    EXPECT_EQ("video: Animation ('rle '); depth millions of colours and alpha (32-bit); quality high spatial, normal "
              "temporal; frame rate 10 frames per second; key frames every 24 frames; data rate no limit; frame "
              "reordering off (no B frames)\n"
              "size: 64 x 48\n"
              "sound: 16-bit little-endian PCM ('sowt'), 22050 Hz, 16-bit, mono\n"
              "tracks: video and sound\n"
              "fast start: yes (the movie atom before the media data)\n",
              summary.out);

    const std::string again = TempDir() + "/real-again.mov";
    run = Tessik({"--export=" + back, source, again});
    ASSERT_EQ(0, run.status) << run.err;
    ExpectSameMovies(movie, again);
}

// Movies made by ffmpeg directly: a tag the codec table does not know is
// written as it stands, and a file of another kind gives its codecs'
// QuickTime tags; what the note then says.
TEST(SettingsFromOther, TagsAsTheyStandAndOtherKindsOfFile) {
    NEED_FFMPEG();
    const struct {
        const char *name;
        std::vector<std::string> encode;  // ffmpeg's options between the source and the output
        const char *codec;                // the compressor type read back
        int32_t fast_start;
        const char *note;                 // a line the note must hold
    } cases[] = {
        {"unknown.mov", {"-map", "0:v", "-c:v", "mjpeg", "-tag:v", "mjpa"}, "mjpa", 0,
         "video: the compressor type 'mjpa' is not in the codec table; written as the movie has it"},
        {"matroska.mkv", {"-map", "0:v", "-c:v", "mpeg4"}, "mp4v", 1,
         "fast start: the file is no QuickTime movie whose atoms tell; written on"},
    };
    for (const auto &c : cases) {
        const std::string movie = TempDir() + "/other-" + c.name;
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", SourceMovie()};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(movie);
        const Ran made = RunArgs(args);
        ASSERT_EQ(0, made.status) << c.name << "\n" << made.err;
        const std::string back = movie + ".st";
        const Ran run = ReadBack(movie, back);
        EXPECT_NE(std::string::npos, run.out.find("  " + std::string(c.note) + "\n")) << c.name << "\n" << run.out;
        const NRExportSettings got = SettingsOf(back);
        EXPECT_EQ(c.codec, TypeText(got.codec_type)) << c.name;
        EXPECT_EQ(1, got.export_video) << c.name;
        EXPECT_EQ(0, got.export_sound) << c.name;
        EXPECT_EQ(c.fast_start, got.fast_start) << c.name;
        EXPECT_EQ(64, got.width) << c.name;
    }
}

TEST(SettingsFromRefusals, OneLineStatusTwoAndNothingWritten) {
    NEED_FFMPEG();
    const std::string dir = TempDir() + "/from-refusals";
    mkdir(dir.c_str(), 0777);
    const std::string existing = WriteFile("from-refusals/existing.st", "old bytes");
    const std::string not_a_movie = WriteFile("from-refusals-text.mov", "plain text, not a movie\n");
    // A movie's first bytes, with the rest of it gone.
    const std::string cut = WriteFile("from-refusals-cut.mov", std::string("\0\0\0\x14" "ftypqt  ", 12));
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err;  // the first line of standard error; @DIR, @EXISTING
    } cases[] = {
        {"movie_missing", {"--settings-from=@DIR/missing.mov", "--output=@DIR/out.st"},
         "tessik: @DIR/missing.mov: cannot read the movie: No such file or directory"},
        {"movie_is_a_folder", {"--settings-from=@DIR", "--output=@DIR/out.st"},
         "tessik: @DIR: cannot read the movie: Is a directory"},
        {"settings_file", {"--settings-from=" + kReal, "--output=@DIR/out.st"},
         "tessik: " + kReal + ": cannot read it as a movie: Invalid data found when processing input"},
        {"text", {"--settings-from=" + not_a_movie, "--output=@DIR/out.st"},
         "tessik: " + not_a_movie + ": cannot read it as a movie: Invalid data found when processing input"},
        {"cut_short", {"--settings-from=" + cut, "--output=@DIR/out.st"}, "*: cannot read"},
        // A sprite track and a text track: neither is video or sound.
        {"sprites_and_text", {"--settings-from=" + kSprites, "--output=@DIR/out.st"},
         "tessik: " + kSprites + ": the movie has neither a video nor a sound track"},
        {"out_exists", {"--settings-from=" + SourceMovie(), "--output=@EXISTING"},
         "tessik: @EXISTING: already exists; give --force to replace it"},
        {"out_is_the_movie", {"--settings-from=@EXISTING", "--force", "--output=@EXISTING"},
         "tessik: @EXISTING: OUT is the movie; name another file"},
        {"no_output", {"--settings-from=" + SourceMovie()}, "tessik: --output needs a file name: --output=OUT"},
        {"a_file_name", {"--settings-from=" + SourceMovie(), "--output=@DIR/out.st", "extra"},
         "tessik: a file name, 'extra': --settings-from=MOVIE names the movie and --output=OUT the settings file"},
        {"standard_input", {"--settings-from=-", "--output=@DIR/out.st"},
         "tessik: -: --settings-from reads a movie file, not standard input"},
    };
    const auto fill = [&](std::string s) {
        for (const auto &[token, value] : {std::pair<std::string, std::string>{"@DIR", dir}, {"@EXISTING", existing}})
            for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
                s.replace(at, token.size(), value);
        return s;
    };
    const std::vector<std::string> before = Names(dir);
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(fill(a));
        const Ran run = Tessik(args);
        EXPECT_EQ(2, run.status) << c.name << "\n" << run.err;
        EXPECT_EQ(0, run.signal) << c.name;
        const std::string first = run.err.substr(0, run.err.find('\n'));
        if (c.err[0] == '*')
            EXPECT_NE(std::string::npos, first.find(c.err.substr(1))) << c.name << ": " << first;
        else
            EXPECT_EQ(fill(c.err), first) << c.name;
        EXPECT_EQ("", run.out) << c.name;
        EXPECT_EQ(before, Names(dir)) << c.name << ": something was written";
        EXPECT_EQ("old bytes", ReadFile(existing)) << c.name;
    }
}

TEST(SettingsFromRefusals, ForceReplacesAnExistingOutAndDashIsStandardOutput) {
    NEED_FFMPEG();
    const std::string out = WriteFile("from-force.st", "old bytes");
    Ran run = Tessik({"--settings-from=" + SourceMovie(), "--force", "--output=" + out});
    ASSERT_EQ(0, run.status) << run.err;
    const NRExportSettings got = SettingsOf(out);
    EXPECT_EQ("raw ", TypeText(got.codec_type));
    EXPECT_EQ("sowt", TypeText(got.sound_format));

    // The container on standard output, the note on standard error.
    run = Tessik({"--settings-from=" + SourceMovie(), "--output=-"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(ReadFile(out), run.out);
    EXPECT_EQ(0, run.err.rfind("settings from " + SourceMovie() + " written to -\n", 0)) << run.err;
}

// Without libavformat the mode says what to install, status 2, and writes
// nothing. The library is hidden from one run in a mount namespace of its
// own (/dev/null over it); where that cannot be had (no root, no
// namespaces) the test is skipped.
TEST(SettingsFromRefusals, WithoutLibavformatSaysWhatToInstall) {
    NEED_FFMPEG();
    const std::string out = TempDir() + "/without-libavformat.st";
    const std::string hide =
        "hidden=0; for f in /usr/lib/*/libavformat.so.* /usr/lib/libavformat.so.* /usr/local/lib/libavformat.so.*; do "
        "[ -e \"$f\" ] || continue; mount --bind /dev/null \"$f\" || exit 99; hidden=1; done; "
        "[ $hidden = 1 ] || exit 99; exec \"$0\" \"$@\"";
    const Ran run = RunArgs({"unshare", "-m", "sh", "-c", hide, TESSIK_BINARY, "--settings-from=" + SourceMovie(),
                             "--output=" + out});
    if (run.status == 99 || run.status == 127 || (run.status == 1 && run.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "cannot hide libavformat here: " << run.err;
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_EQ(0, run.err.rfind("tessik: " + SourceMovie() + ": reading a movie needs libavformat (libavformat.so.", 0))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("which cannot be loaded; install it (Debian and Ubuntu: sudo apt-get "
                                              "install libavformat"))
        << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_EQ("", run.out);
    struct stat st {};
    EXPECT_NE(0, stat(out.c_str(), &st)) << "written without libavformat";
}

// The library call's own refusals, before any movie is read (so this
// process never loads libavformat): the container and note stay NULL and
// the reason says why.
TEST(SettingsFromCall, RefusesWithoutAMovieToRead) {
    const std::string folder = TempDir();
    const std::string missing = TempDir() + "/no-such-movie.mov";
    const struct {
        const char *name;
        const char *movie;
        bool container;  // a place for the container is given
        int status;
        const char *reason;  // NULL: none is given
    } cases[] = {
        {"no_container", missing.c_str(), false, paramErr, nullptr},
        {"no_movie", nullptr, true, paramErr, "no movie named"},
        {"empty_name", "", true, paramErr, "no movie named"},
        {"missing", missing.c_str(), true, -1, "cannot read the movie: No such file or directory"},
        {"folder", folder.c_str(), true, -1, "cannot read the movie: Is a directory"},
    };
    for (const auto &c : cases) {
        QTAtomContainer settings = reinterpret_cast<QTAtomContainer>(&settings);  // not NULL before the call
        char old[] = "old";
        char *note = old;  // not NULL before the call
        char *why = nullptr;
        EXPECT_EQ(c.status, nr_settings_from_movie(c.movie, c.container ? &settings : nullptr, &note, &why)) << c.name;
        if (c.container) {
            EXPECT_EQ(nullptr, settings) << c.name;
        }
        EXPECT_EQ(nullptr, note) << c.name;
        EXPECT_EQ(c.reason != nullptr ? std::string(c.reason) : std::string("(none)"),
                  why != nullptr ? std::string(why) : std::string("(none)"))
            << c.name;
        if (note != old) std::free(note);
        std::free(why);
    }
}

// Damaged movies are untrusted input: each is read or refused with a
// reason, never a crash, and what is written is a sound settings file.
TEST(SettingsFromDamage, CutAndScribbledMoviesNeverCrash) {
    NEED_FFMPEG();
    const std::string whole = ReadFile(SourceMovie());
    ASSERT_GT(whole.size(), 4096u);
    const size_t moov = whole.find("moov");
    ASSERT_NE(std::string::npos, moov);
    std::vector<std::pair<std::string, std::string>> movies = {
        {"half", whole.substr(0, whole.size() / 2)},
        {"without_the_last_byte", whole.substr(0, whole.size() - 1)},
        {"headers_only", whole.substr(0, 64)},
    };
    // Scribbles over the movie atom, where the tables lie.
    for (size_t step : {8u, 40u, 200u, 600u}) {
        std::string s = whole;
        for (size_t at = moov + step; at < s.size() && at < moov + step + 64; ++at) s[at] = static_cast<char>(0xff);
        movies.emplace_back("scribbled_" + std::to_string(step), s);
    }
    {
        std::string s = whole;
        for (size_t at = moov; at < s.size(); at += 97) s[at] = static_cast<char>(s[at] ^ 0x5a);
        movies.emplace_back("flipped", s);
    }
    for (const auto &[name, bytes] : movies) {
        const std::string movie = WriteFile("damaged-" + name + ".mov", bytes);
        const std::string out = TempDir() + "/damaged-" + name + ".st";
        const Ran run = Tessik({"--settings-from=" + movie, "--output=" + out});
        EXPECT_EQ(0, run.signal) << name;
        EXPECT_TRUE(run.status == 0 || run.status == 2) << name << ": " << run.status << "\n" << run.err;
        if (run.status == 0) {
            EXPECT_EQ(0, Tessik({"--check", "--strict", out}).status) << name;
        } else {
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << name << "\n" << run.err;
            EXPECT_EQ("", ReadFile(out)) << name;
        }
    }
}

}  // namespace
