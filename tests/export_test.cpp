// export_test.cpp - tessik --export=SETTINGS IN OUT through ffmpeg: settings
// built in the test, a one-second 64x48 source made with ffmpeg's test
// pattern and a sine tone, and each movie written read back with ffprobe
// (codec, stored tag, pixel format, size, frame rate, key-frame distance, B
// frames, data rate, sound, the order of the top-level atoms). The dry-run
// line, run by a shell, must make the same movie. Then the refusals, odd
// file names and an interrupted export. Without ffmpeg and ffprobe on PATH
// the tests fail; TESSIK_SKIP_FFMPEG=1 makes that a skip.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "ffmpeg_support.h"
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

// One row of the parameterized export test: the atoms whose container becomes SETTINGS, the
// ffprobe fields the movie must show, and optional checks that a zero or null value turns off in
// ExpectMovie. The checks are filled in by position, so a row that only wants `atom_order` must
// still spell out 0, false, 0 before it, as the fast-start rows do.
struct ExportCase {
    const char *name;
    std::vector<std::string> atoms;
    // ffprobe's fields that must read so ("v.codec_tag_string": "rle ").
    std::map<std::string, std::string> expect;
    // Compared with LongestKeyFrameGap through EXPECT_LE, so fewer frames between key frames also
    // pass.
    int key_frames = 0;         // at most this many frames from one key frame to the next (0: not checked)
    bool no_b_frames = false;   // no frame of type B
    // ExpectMovie divides ffprobe's v.bit_rate by 8 and allows up to 5/4 of this value: 6000
    // allows 7500 bytes per second, so any bit_rate up to 60007 passes, since the division
    // truncates.
    int64_t bytes_per_second = 0;  // the video's average, within 25% over (0: not checked)
    const char *atom_order = nullptr;  // the top-level atoms' order, "moov ... mdat" or the other way
};

// Lets gtest print a failing parameter by its case name rather than as raw struct bytes.
void PrintTo(const ExportCase &c, std::ostream *os) { *os << c.name; }

// Expectations for a movie with only a video stream, at the source's 64x48 and 10 frames per
// second. Cases that scale or change the rate overwrite those keys through With.
std::map<std::string, std::string> V(const std::string &codec, const std::string &tag, const std::string &pix) {
    return {{"v.codec_name", codec}, {"v.codec_tag_string", tag}, {"v.pix_fmt", pix}, {"v.width", "64"},
            {"v.height", "48"},      {"v.r_frame_rate", "10/1"}, {"streams", "1"}};
}

// `a` is taken by value and `b`'s keys overwrite or extend it. For example, With(V(...),
// {{"streams", "2"}}) keeps every video key and only raises the stream count.
std::map<std::string, std::string> With(std::map<std::string, std::string> a, const std::map<std::string, std::string> &b) {
    for (const auto &[k, v] : b) a[k] = v;
    return a;
}

// Expectations for a sound-only movie; it sets no "v." keys, so nothing about video is checked for
// these rows.
std::map<std::string, std::string> A(const std::string &codec, const std::string &tag, const std::string &rate,
                                     const std::string &channels) {
    return {{"a.codec_name", codec}, {"a.codec_tag_string", tag}, {"a.sample_rate", rate}, {"a.channels", channels},
            {"streams", "1"}};
}

// Each name becomes a test name through the instantiation lambda, so it must be unique and made
// only of letters, digits and underscores. The tag ffprobe reports can differ from the compressor
// type in the settings: "aac " is expected back as "mp4a".
const ExportCase kCases[] = {
    {"animation_24", Video("rle ", 24), V("qtrle", "rle ", "rgb24")},
    // ffmpeg reads 16-bit Animation back as little-endian, and greys as a palette.
    {"animation_16", Video("rle ", 16), V("qtrle", "rle ", "rgb555le")},
    {"animation_32", Video("rle ", 32), V("qtrle", "rle ", "argb")},
    {"animation_40_greys", Video("rle ", 40), V("qtrle", "rle ", "pal8")},
    {"animation_key_frames", {VideoOnly("rle ", 24, 0, 4), Flag("enso", false)}, V("qtrle", "rle ", "rgb24"), 4},
    {"uncompressed_24", Video("raw ", 24), V("rawvideo", "raw ", "rgb24")},
    {"uncompressed_32", Video("raw ", 32), V("rawvideo", "raw ", "argb")},
    {"photo_jpeg", Video("jpeg", 24), V("mjpeg", "jpeg", "yuvj420p")},
    {"png_24", Video("png ", 24), V("png", "png ", "rgb24")},
    {"png_32", Video("png ", 32), V("png", "png ", "rgba")},
    {"graphics", {VideoOnly("smc ", 8, 0, 3), Flag("enso", false)}, V("smc", "smc ", "pal8"), 3},
    {"apple_video", Video("rpza", 16), V("rpza", "rpza", "rgb555le")},
    {"cinepak", Video("cvid", 24), V("cinepak", "cvid", "rgb24")},
    {"sorenson_video", Video("SVQ1", 24), V("svq1", "SVQ1", "yuv410p")},
    {"h263_at_its_size", Video("h263", 24, {ImageSize(128, 96)}),
     With(V("h263", "h263", "yuv420p"), {{"v.width", "128"}, {"v.height", "96"}})},
    {"mpeg4_no_b_frames_key_frames",
     {VideoOnly("mp4v", 24, 0, 5, {Flag("bfra", false)}), Flag("enso", false)}, V("mpeg4", "mp4v", "yuv420p"), 5, true},
    {"h264_rate_size_limit",
     {VideoOnly("avc1", 24, 25, 6, {Drat(6000), Flag("bfra", false)}), ImageSize(96, 64), Flag("enso", false)},
     With(V("h264", "avc1", "yuv420p"), {{"v.width", "96"}, {"v.height", "64"}, {"v.r_frame_rate", "25/1"}}), 6, true,
     6000},
    {"dv_ntsc", Video("dvc ", 24, {ImageSize(720, 480)}),
     With(V("dvvideo", "dvc ", "yuv411p"), {{"v.width", "720"}, {"v.height", "480"}})},
    {"prores_proxy", Video("apco", 24), V("prores", "apco", "yuv422p10le")},
    {"prores_lt", Video("apcs", 24), V("prores", "apcs", "yuv422p10le")},
    {"prores_422", Video("apcn", 24), V("prores", "apcn", "yuv422p10le")},
    {"prores_hq", Video("apch", 24), V("prores", "apch", "yuv422p10le")},
    // The 4444 decoder gives 12 bits of each component.
    {"prores_4444", Video("ap4h", 32), V("prores", "ap4h", "yuva444p12le")},
    {"tiff", Video("tiff", 24), V("tiff", "tiff", "rgb24")},
    {"targa", Video("tga ", 24), V("targa", "tga ", "bgr24")},
    {"gif", Video("gif ", 8), V("gif", "gif ", "bgra")},
    {"component_video", Video("yuv2", 24), V("rawvideo", "yuv2", "yuyv422")},
    {"yuv_422", Video("2vuy", 24), V("rawvideo", "2vuy", "uyvy422")},
    {"yuv_422_10_bit", Video("v210", 24), V("v210", "v210", "yuv422p10le")},
    {"sound_sowt", Sounded("sowt", 22050, 16, 1), A("pcm_s16le", "sowt", "22050", "1")},
    {"sound_twos", Sounded("twos", 11025, 16, 2), A("pcm_s16be", "twos", "11025", "2")},
    {"sound_offset_binary", Sounded("raw ", 8000, 8, 1), A("pcm_u8", "raw ", "8000", "1")},
    {"sound_in24", Sounded("in24", 48000, 24, 2), With(A("pcm_s24be", "in24", "48000", "2"), {{"a.bits_per_sample", "24"}})},
    {"sound_fl32", Sounded("fl32", 44100, 32, 1), A("pcm_f32be", "fl32", "44100", "1")},
    {"sound_ulaw", Sounded("ulaw", 8000, 8, 1), A("pcm_mulaw", "ulaw", "8000", "1")},
    {"sound_alaw", Sounded("alaw", 8000, 8, 1), A("pcm_alaw", "alaw", "8000", "1")},
    {"sound_ima4", Sounded("ima4", 22050, 16, 2), A("adpcm_ima_qt", "ima4", "22050", "2")},
    {"sound_aac", Sounded("aac ", 22050, 16, 2), A("aac", "mp4a", "22050", "2")},
    {"sound_alac", Sounded("alac", 44100, 16, 1), A("alac", "alac", "44100", "1")},
    {"sound_mp3", Sounded(".mp3", 22050, 16, 1), A("mp3", ".mp3", "22050", "1")},
    // Zeros keep the source's size, frame rate, sound rate and channels.
    {"zeros_keep_the_source",
     {VideoOnly("rle ", 24, 0, 0), ImageSize(0, 0), Sound("sowt", 0, 16, 0), Flag("envi", true), Flag("enso", true)},
     With(V("qtrle", "rle ", "rgb24"), {{"streams", "2"}, {"a.codec_name", "pcm_s16le"}, {"a.sample_rate", "44100"},
                                         {"a.channels", "2"}})},
    // The real file's shape: both tracks, fast start on.
    {"both_tracks_fast_start",
     {VideoOnly("rle ", 32, 0, 24), Sound("sowt", 22050, 16, 1), Flag("envi", true), Flag("enso", true), FastStart(true)},
     With(V("qtrle", "rle ", "argb"), {{"streams", "2"}, {"a.codec_tag_string", "sowt"}, {"a.sample_rate", "22050"},
                                        {"a.channels", "1"}}),
     24, false, 0, "ftyp moov wide mdat"},
    {"fast_start_on", {VideoOnly("rle ", 24), Flag("enso", false), FastStart(true)}, V("qtrle", "rle ", "rgb24"), 0,
     false, 0, "ftyp moov wide mdat"},
    {"fast_start_off", {VideoOnly("rle ", 24), Flag("enso", false), FastStart(false)}, V("qtrle", "rle ", "rgb24"), 0,
     false, 0, "ftyp wide mdat moov"},
};

// The parameterized fixture; it adds nothing to testing::Test beyond the ExportCase parameter.
class Export : public testing::TestWithParam<ExportCase> {};

// Checks the movie against the case; its size, for comparing two movies.
std::string ExpectMovie(const ExportCase &c, const std::string &movie, const std::string &how) {
    // Probe's keys are prefixed by where the field comes from ("v.", "a.", "format."), which is
    // how the expect maps name them.
    const std::map<std::string, std::string> got = Probe(movie);
    // A key ffprobe did not report fails like a wrong value and is shown as "(none)".
    for (const auto &[key, value] : c.expect) {
        const auto it = got.find(key);
        EXPECT_TRUE(it != got.end() && it->second == value)
            << how << ": " << key << " is '" << (it == got.end() ? "(none)" : it->second) << "', not '" << value << "'";
    }
    if (c.key_frames > 0) {
        EXPECT_LE(LongestKeyFrameGap(movie), c.key_frames) << how;
    }
    // PictureTypes gives one letter per frame; any 'B' among them fails the case.
    if (c.no_b_frames) {
        const std::string types = PictureTypes(movie);
        EXPECT_EQ(std::string::npos, types.find('B')) << how << ": " << types;
    }
    // The presence check comes first; if the key is absent, "0" is parsed instead so that
    // std::stoll cannot throw and stop the test.
    if (c.bytes_per_second > 0) {
        EXPECT_TRUE(got.count("v.bit_rate")) << how;
        EXPECT_LE(std::stoll(got.count("v.bit_rate") ? got.at("v.bit_rate") : "0") / 8, c.bytes_per_second * 5 / 4) << how;
    }
    if (c.atom_order != nullptr) {
        EXPECT_EQ(c.atom_order, TopLevelAtoms(movie)) << how;
    }
    // The probed file size is returned as text for the dry-run comparison. If neither movie
    // reports a size, both sides are empty and compare equal.
    return got.count("format.size") ? got.at("format.size") : "";
}

// Exports the source, then runs the dry-run line through sh to write a second movie. The two must
// pass the same checks and have the same probed size.
TEST_P(Export, WritesWhatTheSettingsSay) {
    NEED_FFMPEG();
    const ExportCase &c = GetParam();
    // The settings file and the movie are named after the case, so the cases' files do not
    // overwrite one another.
    const std::string settings = WriteFile(std::string(c.name) + ".st", Container(c.atoms));
    const std::string out = TempDir() + "/" + c.name + ".mov";
    const Ran run = Tessik({"--export=" + settings, SourceMovie(), out});
    ASSERT_EQ(0, run.status) << run.err;
    // A successful export prints nothing on either stream; progress is shown only on a terminal,
    // as ExportProgress checks.
    EXPECT_EQ("", run.err);
    EXPECT_EQ("", run.out);
    const std::string size = ExpectMovie(c, out, "export");

    // The dry-run line, run by a shell, writes the same movie.
    const std::string again = TempDir() + "/" + c.name + ".shell.mov";
    const Ran dry = Tessik({"--export=" + settings, "--dry-run", SourceMovie(), again});
    ASSERT_EQ(0, dry.status) << dry.err;
    // The dry run must print exactly one newline-ended line, since the whole output is handed to
    // sh -c as one command.
    ASSERT_EQ(1, std::count(dry.out.begin(), dry.out.end(), '\n')) << dry.out;
    // Running the line through a real shell checks that its quoting holds for the names it
    // contains.
    const Ran shell = RunArgs({"sh", "-c", dry.out});
    ASSERT_EQ(0, shell.status) << dry.out << shell.err;
    EXPECT_EQ(size, ExpectMovie(c, again, "dry run")) << dry.out;
}

// Each instance is named by its case's name, so a failing export shows up as e.g.
// Settings/Export.WritesWhatTheSettingsSay/cinepak.
INSTANTIATE_TEST_SUITE_P(Settings, Export, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ExportCase> &info) { return std::string(info.param.name); });

// mkdir's result is ignored, so a folder that already exists is reused as it is.
std::string NewDir(const std::string &name) {
    const std::string dir = TempDir() + "/" + name;
    mkdir(dir.c_str(), 0777);
    return dir;
}

// A stand-in for ffmpeg: a shell script in the test's folder.
std::string FakeFfmpeg(const std::string &name, const std::string &body) {
    const std::string path = WriteFile(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// Video-only Animation settings with sound export off. They serve as the good SETTINGS wherever
// the settings themselves are not under test.
const std::string kRle = Container({VideoOnly("rle ", 24), Flag("enso", false)});

// Every refusal must exit with status 2 and nothing on standard output. The first line of standard
// error must be exactly the expected text. No name may be added to or removed from the folder, and
// the existing file must keep its bytes.
TEST(ExportRefusals, OneLineStatusTwoAndNothingWritten) {
    NEED_FFMPEG();
    const std::string dir = NewDir("refusals");
    const std::string good = WriteFile("refusals-good.st", kRle);
    const std::string existing = WriteFile("refusals/existing.mov", "not a movie yet");
    // Dropping the last 3 bytes leaves the root atom's size reaching past the end of the file.
    const std::string damaged = kRle.substr(0, kRle.size() - 3);  // the root runs past the file
    const struct {
        const char *name;
        std::string settings;  // bytes of SETTINGS ("" for `good`)
        std::vector<std::string> args;  // after --export=SETTINGS; @IN, @OUT, @EXISTING
        std::string err;  // the first line; @S is SETTINGS as shown
        const char *path = nullptr;  // PATH for the run
    } cases[] = {
        {"unencodable_video", Container({VideoOnly("SVQ3", 24)}), {"@IN", "@OUT"},
         "tessik: @S: Sorenson Video 3 ('SVQ3') cannot be encoded: ffmpeg has no encoder for it"},
        {"unencodable_sound", Container({Sound("MAC3", 22050, 8, 1)}), {"@IN", "@OUT"},
         "tessik: @S: MACE 3:1 ('MAC3') cannot be encoded: ffmpeg has no encoder for it"},
        {"unknown_video", Container({VideoOnly("XYZW", 24)}), {"@IN", "@OUT"},
         "tessik: @S: the compressor type 'XYZW' is not one tessik knows an ffmpeg encoder for"},
        {"no_track", Container({VideoOnly("rle ", 24), Flag("envi", false)}), {"@IN", "@OUT"},
         "tessik: @S: the settings export no track: 'envi' and 'enso' leave out both"},
        {"damaged", damaged, {"@IN", "@OUT"}, "*(see tessik --check)"},
        {"in_missing", "", {"@DIR/missing.mov", "@OUT"},
         "tessik: @DIR/missing.mov: cannot read the movie: No such file or directory"},
        {"out_exists", "", {"@IN", "@EXISTING"}, "tessik: @EXISTING: already exists; give --force to replace it"},
        {"out_is_in", "", {"--force", "@EXISTING", "@EXISTING"}, "tessik: @EXISTING: OUT is the movie IN; name another file"},
        {"ffmpeg_named_missing", "", {"--ffmpeg=@DIR/no-ffmpeg", "@IN", "@OUT"},
         "tessik: @DIR/no-ffmpeg: no ffmpeg there (not an executable file); install it (Debian and Ubuntu: sudo "
         "apt-get install ffmpeg) or name it with --ffmpeg=PATH"},
        {"ffmpeg_not_on_path", "", {"@IN", "@OUT"},
         "tessik: ffmpeg is not on PATH; install it (Debian and Ubuntu: sudo apt-get install ffmpeg) or name it with "
         "--ffmpeg=PATH",
         "/nonexistent"},
        {"no_out", "", {"@IN"}, "tessik: name the movie IN and the movie OUT to write"},
        {"json_without_dry_run", "", {"--json", "@IN", "@OUT"},
         "tessik: --json goes with --dry-run: --export=SETTINGS --dry-run --json IN OUT"},
    };
    // Replaces each token with its value. The search goes on from just after the inserted value,
    // so a value that contains a token is not expanded again and cannot loop.
    const auto fill = [&](std::string s, const std::string &settings) {
        const std::pair<std::string, std::string> tokens[] = {
            {"@IN", SourceMovie()}, {"@OUT", dir + "/out.mov"}, {"@EXISTING", existing}, {"@DIR", dir}, {"@S", settings}};
        for (const auto &[token, value] : tokens)
            for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
                s.replace(at, token.size(), value);
        return s;
    };
    // Taken once before the loop; existing.mov is already in it, so every case is held to the same
    // list of names.
    const std::vector<std::string> before = Names(dir);
    for (const auto &c : cases) {
        // An empty settings string means the case uses the shared good file, whose name then
        // stands for @S in the expected text.
        const std::string settings = c.settings.empty() ? good : WriteFile(std::string("refusal-") + c.name + ".st", c.settings);
        std::vector<std::string> args = {"--export=" + settings};
        for (const std::string &a : c.args) args.push_back(fill(a, settings));
        // Only ffmpeg_not_on_path gives a PATH, "/nonexistent", so that no ffmpeg can be found
        // there.
        const Ran run = Tessik(args, "", c.path);
        EXPECT_EQ(2, run.status) << c.name << "\n" << run.err;
        // Only the first line of standard error is compared; a refusal may add more lines after
        // it.
        const std::string first = run.err.substr(0, run.err.find('\n'));
        const std::string want = fill(c.err, settings);
        // A leading '*' asks for a substring match on the rest. It is used for the damaged case,
        // where only the ending "(see tessik --check)" is fixed.
        if (want[0] == '*')
            EXPECT_NE(std::string::npos, first.find(want.substr(1))) << c.name << ": " << first;
        else
            EXPECT_EQ(want, first) << c.name;
        EXPECT_EQ("", run.out) << c.name;
        EXPECT_EQ(before, Names(dir)) << c.name << ": something was written";
        EXPECT_EQ("not a movie yet", ReadFile(existing)) << c.name;
    }
}

// A failure inside ffmpeg exits with 1, unlike the refusals' 2, and it must leave no file in the
// folder.
TEST(ExportRefusals, FfmpegsOwnErrorIsPassedOnAndNothingIsLeft) {
    NEED_FFMPEG();
    const std::string dir = NewDir("failing");
    // H.263 takes only a few sizes; the source's 64x48 is not one of them.
    const std::string settings = WriteFile("failing-h263.st", Container({VideoOnly("h263", 24), Flag("enso", false)}));
    Ran run = Tessik({"--export=" + settings, SourceMovie(), dir + "/out.mov"});
    EXPECT_EQ(1, run.status);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // that prefix.
    EXPECT_EQ(0, run.err.rfind("tessik: ffmpeg failed (status ", 0)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(dir + "/out.mov was not written")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("\ntessik: ffmpeg: ")) << run.err;
    // The summary plus ffmpeg's own lines must fit in three lines at most.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
    EXPECT_TRUE(Names(dir).empty());

    // A stand-in whose error names the temporary file: the message names OUT.
    const std::string fake = FakeFfmpeg("failing-ffmpeg", "for a; do last=$a; done\necho noise >&2\n"
                                                          "echo \"$last: Invalid argument\" >&2\nexit 3\n");
    const std::string good = WriteFile("failing-good.st", kRle);
    run = Tessik({"--export=" + good, "--ffmpeg=" + fake, SourceMovie(), dir + "/out.mov"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("tessik: ffmpeg failed (status 3); " + dir + "/out.mov was not written\ntessik: ffmpeg: noise\n"
              "tessik: ffmpeg: " + dir + "/out.mov: Invalid argument\n",
              run.err);
    // No temporary output is left beside OUT after the failure.
    EXPECT_TRUE(Names(dir).empty());
}

TEST(ExportRefusals, ForceReplacesAnExistingOut) {
    NEED_FFMPEG();
    const std::string dir = NewDir("force");
    const std::string out = WriteFile("force/out.mov", "old bytes");
    const std::string good = WriteFile("force-good.st", kRle);
    const Ran run = Tessik({"--export=" + good, "--force", SourceMovie(), out});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("qtrle", Probe(out)["v.codec_name"]);
    // The folder holds only out.mov afterwards, so no temporary file from the replacement remains.
    EXPECT_EQ(std::vector<std::string>{"out.mov"}, Names(dir));
}

TEST(ExportRefusals, AnInterruptedExportLeavesNothing) {
    NEED_FFMPEG();
    // Run once per signal, each in its own folder, so a file left by one run cannot hide or fake
    // the other's result.
    for (const int sig : {SIGTERM, SIGINT}) {
        const std::string dir = NewDir("interrupted" + std::to_string(sig));
        // A stand-in that starts its output and then takes its time.
        const std::string fake = FakeFfmpeg("slow-ffmpeg", "for a; do last=$a; done\necho partial > \"$last\"\n"
                                                           "exec sleep 30\n");
        const std::string good = WriteFile("interrupted-good.st", kRle);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            // Run through execl rather than Tessik so that `pid` is tessik itself and can be
            // signalled while ffmpeg runs.
            execl(TESSIK_BINARY, "tessik", ("--export=" + good).c_str(), ("--ffmpeg=" + fake).c_str(),
                  SourceMovie().c_str(), (dir + "/out.mov").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The temporary file has its partial bytes: ffmpeg is under way.
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            for (const std::string &name : Names(dir))
                started = started || ReadFile(dir + "/" + name) == "partial\n";
            if (!started) usleep(10000);
        }
        EXPECT_TRUE(started);
        kill(pid, sig);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // Tessik must end by the very signal it was sent, not by a normal exit, and must remove
        // its partial output.
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
        // gtest evaluates the streamed message only when the check fails, and then the list has at
        // least one name to show.
        EXPECT_TRUE(Names(dir).empty()) << Names(dir)[0];
    }
}

TEST(ExportNames, OddFileNamesAreFilesNotOptionsOrCommands) {
    NEED_FFMPEG();
    const std::string dir = NewDir("odd");
    const std::string good = WriteFile("odd-good.st", kRle);
    // The name begins with '-' and holds quotes, a $(...) command and a ';'. It has to reach
    // ffmpeg as a file name, not be read as an option or as shell text.
    const std::string in_name = "-in 'quoted' \"double\" $(touch pwned) ;.mov";
    const std::string source = ReadFile(SourceMovie());
    WriteFile("odd/" + in_name, source);
    // Each output name would be misread if passed as is: a leading '-', a colon, a newline with
    // quotes, and a name that is itself an ffmpeg option.
    for (const std::string &out : {std::string("-out.mov"), std::string("a:b.mov"), std::string("new\nline 'x'.mov"),
                                  std::string("-y")}) {
        // "--" ends tessik's options; ffmpeg must still take the names as files.
        const Ran run = Tessik({"--export=" + good, "--", in_name, out}, dir);
        ASSERT_EQ(0, run.status) << out << "\n" << run.err;
        EXPECT_EQ("qtrle", Probe(dir + "/" + out)["v.codec_name"]) << out;
        // The dry-run line, pasted into a shell in the same folder.
        const std::string again = "again " + out;
        const Ran dry = Tessik({"--export=" + good, "--dry-run", "--", in_name, again}, dir);
        ASSERT_EQ(0, dry.status) << dry.err;
        const Ran shell = RunArgs({"sh", "-c", dry.out}, dir);
        EXPECT_EQ(0, shell.status) << dry.out << shell.err;
        EXPECT_EQ("qtrle", Probe(dir + "/" + again)["v.codec_name"]) << dry.out;
    }
    // Neither the export nor the shell may have run the $(touch pwned) inside the input name; the
    // stat check below confirms no such file exists.
    EXPECT_EQ(std::string::npos, ReadFile(dir + "/pwned").find('x'));
    struct stat st {};
    EXPECT_NE(0, stat((dir + "/pwned").c_str(), &st)) << "a file name ran as a command";
}

// Has no NEED_FFMPEG guard, so it also runs where ffmpeg is absent. It checks the exact argument
// vector and the mapping from each setting to ffmpeg options.
TEST(ExportDryRun, JsonGivesTheVectorAndTheMapping) {
    // Some of the expected options follow from these numbers: 625000 bytes per second times 8
    // gives the 5000000 of -b:v, -maxrate and -bufsize; 29.97 gives -r 30000/1001; and 30 gives -g
    // 30. Sound is described, but 'enso' false turns it into -an.
    const std::string settings = WriteFile(
        "dry.st", Container({Parent("vide", 1, {Sptl("avc1", 24, 0x300), Tprl(29.97, 30), Drat(625000),
                                                Flag("bfra", false), Atom("cflg", 1, BE16(0x44))}),
                             ImageSize(1920, 1080), Sound("aac ", 22050, 16, 2), Flag("envi", true), Flag("enso", false),
                             FastStart(true)}));
    // A dry run reads neither IN nor SETTINGS' movie; IN must still be there.
    WriteFile("in.mov", "any bytes");
    const Ran dry = Tessik({"--export=" + settings, "--dry-run", "--json", "in.mov", "out.mov"}, TempDir());
    ASSERT_EQ(0, dry.status) << dry.err;
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(dry.out.c_str()).HasParseError()) << dry.out;
    std::vector<std::string> argv;
    for (const auto &a : doc["argv"].GetArray()) argv.push_back(a.GetString());
    // The trailing '?' in -map 0:v:0? lets ffmpeg go on if the input has no video stream. -n makes
    // ffmpeg refuse an existing output.
    const std::vector<std::string> want = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-n", "-i", "in.mov", "-map", "0:v:0?",
        "-c:v", "libx264", "-tag:v", "avc1", "-pix_fmt", "yuv420p", "-crf", "22", "-vf", "scale=1920:1080",
        "-r", "30000/1001", "-g", "30", "-b:v", "5000000", "-maxrate", "5000000", "-bufsize", "5000000",
        "-bf", "0", "-an", "-movflags", "+faststart", "-f", "mov", "out.mov"};
    EXPECT_EQ(want, argv);
    // The plain dry-run line must be the JSON's "command" text followed by a newline.
    const Ran line = Tessik({"--export=" + settings, "--dry-run", "in.mov", "out.mov"}, TempDir());
    EXPECT_EQ(std::string(doc["command"].GetString()) + "\n", line.out);
    std::map<std::string, std::pair<std::string, std::string>> mapping;  // setting -> options, note
    for (const auto &m : doc["mapping"].GetArray()) {
        // A setting counts as equivalent exactly when it maps to some options; the unmapped ones
        // carry a note instead.
        EXPECT_EQ(m["equivalent"].GetBool(), *m["options"].GetString() != '\0');
        mapping[m["setting"].GetString()] = {m["options"].GetString(), m.HasMember("note") ? m["note"].GetString() : ""};
    }
    EXPECT_EQ(std::make_pair(std::string("-g 30"), std::string()), mapping["vide/tprl key frame rate"]);
    EXPECT_EQ(std::make_pair(std::string(""), std::string("ffmpeg has no equivalent")), mapping["vide/tprl temporal quality"]);
    EXPECT_EQ(std::make_pair(std::string(""), std::string("ffmpeg has no equivalent")), mapping["vide/cflg codec flags"]);
    EXPECT_EQ("-an", mapping["enso export sound"].first);
    EXPECT_EQ("-movflags +faststart", mapping["save/fast fast start"].first);
    // Sound that is not exported is not mapped.
    EXPECT_EQ(0u, mapping.count("soun/ssct sound format"));
}

// On a terminal, the export shows its progress on standard error (time done
// of the movie's length, speed), and clears the line at the end; elsewhere
// it says nothing (WritesWhatTheSettingsSay expects an empty error output).
TEST(ExportProgress, ShownOnATerminalOnly) {
    NEED_FFMPEG();
    // A pseudo-terminal whose other end becomes the child's standard error, so tessik sees a
    // terminal there.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string terminal = ptsname(master);
    const std::string good = WriteFile("progress.st", kRle);
    const std::string out = TempDir() + "/progress.mov";
    const pid_t pid = fork();
    if (pid == 0) {
        // O_NOCTTY keeps the terminal from becoming the child's controlling terminal. Only
        // standard error is redirected.
        const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
        dup2(fd, STDERR_FILENO);
        execl(TESSIK_BINARY, "tessik", ("--export=" + good).c_str(), SourceMovie().c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    int wstatus = 0;
    // Drains the master while the child runs, with a 50 ms wait each time. Once the child has
    // ended, it reads until nothing is left and then stops. The constant reading keeps the child
    // from blocking on a full terminal buffer.
    for (bool ended = false; !ended;) {
        ended = waitpid(pid, &wstatus, WNOHANG) == pid;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, ended ? 0 : 50) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            // A read that fails or returns nothing ends this round of draining; the outer loop
            // decides whether to go on.
            if (n <= 0) break;
            shown.append(buf, static_cast<size_t>(n));
        }
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(0, WEXITSTATUS(wstatus)) << shown;
    // The last frame of the one-second source starts at 0.9 s.
    EXPECT_NE(std::string::npos, shown.find("\rtessik: exporting: 0.9 s of 1.0 s (90%), speed ")) << shown;
    // Two spaces after "speed" would mean a speed was shown with an empty value.
    EXPECT_EQ(std::string::npos, shown.find("speed  ")) << shown;
    // The last 4 bytes must be a carriage return and the escape sequence that erases to the end of
    // the line, which clears the progress line.
    EXPECT_EQ("\r\033[K", shown.substr(shown.size() >= 4 ? shown.size() - 4 : 0)) << shown;
    EXPECT_EQ("qtrle", Probe(out)["v.codec_name"]);
}

}  // namespace
