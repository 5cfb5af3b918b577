// summary_test.cpp - settings said in words: the codec table's names, the
// summary of settings built field by field (zeros, unknown and unencodable
// codecs, sound that is not exported, refusals of unreadable leaves), and
// tessik --summary [--json] on the shipped examples and the real file.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "settings_builder.h"
#include "test_support.h"

namespace {

using namespace settingsbuilder;
using testsupport::Container;
using testsupport::FromBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Packs four characters into an OSType with the first character in the top byte. For example, "rle
// " becomes 'r'<<24 | 'l'<<16 | 'e'<<8 | ' '. Each byte goes through unsigned char so a high-bit
// character is not sign-extended into the upper bytes. It always reads exactly four characters, so
// every argument must be at least four long.
OSType Code(const char *text) {
    return static_cast<OSType>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(text[2])) << 8 | static_cast<unsigned char>(text[3]);
}

// nr_codec_name hands back a string that this helper releases with std::free. A null result
// becomes "(null)" so that failed lookups can be compared as strings with EXPECT_EQ.
std::string CodecName(int32_t kind, const char *type) {
    char *name = nr_codec_name(kind, Code(type));
    std::string out = name != nullptr ? name : "(null)";
    std::free(name);
    return out;
}

// A name depends on both the kind and the four characters. A type known under one kind has no name
// under the other, and a kind outside the two constants (7 here) finds nothing.
TEST(Codecs, NamesComeFromTheTableAndUnknownTypesHaveNone) {
    EXPECT_EQ("Animation", CodecName(kNRCodecVideo, "rle "));
    EXPECT_EQ("Photo - JPEG", CodecName(kNRCodecVideo, "jpeg"));
    EXPECT_EQ("H.264", CodecName(kNRCodecVideo, "avc1"));
    EXPECT_EQ("Sorenson Video 3", CodecName(kNRCodecVideo, "SVQ3"));
    EXPECT_EQ("16-bit little-endian PCM", CodecName(kNRCodecSound, "sowt"));
    EXPECT_EQ("IMA 4:1", CodecName(kNRCodecSound, "ima4"));
    // The same four characters name different things as a picture and a sound.
    EXPECT_EQ("None (uncompressed RGB)", CodecName(kNRCodecVideo, "raw "));
    EXPECT_EQ("8-bit offset binary PCM", CodecName(kNRCodecSound, "raw "));
    // 'sowt' exists only as a sound, so asking for it as a video gives no name.
    EXPECT_EQ("(null)", CodecName(kNRCodecVideo, "sowt"));
    EXPECT_EQ("(null)", CodecName(kNRCodecSound, "XYZW"));
    EXPECT_EQ("(null)", CodecName(7, "rle "));

    // When nr_codec_find succeeds it returns 0 and fills c. 'aac ' is written under a different
    // stored tag, 'mp4a'. 'SVQ3' has a name but a null encoder, while 'apcs' carries both an
    // encoder and its option string.
    NRCodec c;
    ASSERT_EQ(0, nr_codec_find(kNRCodecSound, Code("aac "), &c));
    EXPECT_EQ(Code("mp4a"), c.stored_tag);
    ASSERT_EQ(0, nr_codec_find(kNRCodecVideo, Code("SVQ3"), &c));
    EXPECT_EQ(nullptr, c.encoder);
    ASSERT_EQ(0, nr_codec_find(kNRCodecVideo, Code("apcs"), &c));
    EXPECT_STREQ("prores_ks", c.encoder);
    EXPECT_STREQ("-profile:v 1", c.options);
    // A failed lookup returns -1 but still fills c, with the type that was asked for and a null
    // name. A null output pointer gives paramErr instead.
    EXPECT_EQ(-1, nr_codec_find(kNRCodecVideo, Code("XYZW"), &c));
    EXPECT_EQ(Code("XYZW"), c.type);
    EXPECT_EQ(nullptr, c.name);
    EXPECT_EQ(paramErr, nr_codec_find(kNRCodecVideo, 0, nullptr));
}

// One row of the parameterised summary test. A non-empty refusal selects the failure branch, where
// the lines are not checked.
struct SummaryCase {
    const char *name;
    std::vector<std::string> atoms;  // under the root
    const char *lines;               // the whole summary; "" when refused
    const char *refusal;             // the reason, when refused
};

// gtest prints a failing parameter through this overload, so failures show the case's name rather
// than its bytes.
void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }

// Shared by the "everything" and "sound_said_when_not_exported" cases. Its data rate of 625000
// bytes per second reads as 5000 kbit/s in the summary (625000 × 8 / 1000).
const std::string kVideoAvc = Parent("vide", 1, {Sptl("avc1", 24, 0x300), Tprl(29.97, 30), Drat(625000), Flag("bfra", true)});

// Summaries starting with '*' are matched in parts by ExpectLines. In the refusals, the expected
// reason gives the byte count the leaf actually holds: "avc1" plus BE32(0) is 8 bytes against the
// 14 that 'sptl' needs.
const SummaryCase kSummaries[] = {
    {"everything",
     {kVideoAvc, ImageSize(1920, 1080), Sound("sowt", 44100, 16, 2), Flag("envi", true), Flag("enso", true), FastStart(true)},
     "video: H.264 ('avc1'); depth millions of colours (24-bit); quality high spatial, normal temporal; frame rate "
     "29.97 frames per second; key frames every 30 frames; data rate at most 625,000 bytes per second (5000 kbit/s); "
     "frame reordering on\n"
     "size: 1920 x 1080\n"
     "sound: 16-bit little-endian PCM ('sowt'), 44100 Hz, 16-bit, stereo\n"
     "tracks: video and sound\n"
     "fast start: yes (the movie atom before the media data)\n",
     ""},
    {"zeros_mean_the_source_and_the_codec",
     {Parent("vide", 1, {Sptl("rle ", 32, 0), Tprl(0, 0, 0x3FF), Drat(0), Flag("bfra", false)}), ImageSize(0, 0),
      Sound("twos", 0, 0, 0), FastStart(false)},
     "video: Animation ('rle '); depth millions of colours and alpha (32-bit); quality minimum spatial, maximum "
     "temporal; frame rate as the source (0; inferred); key frames codec default; data rate no limit; frame "
     "reordering off (no B frames)\n"
     "size: as the source\n"
     "sound: signed big-endian PCM ('twos'), rate as the source, sample size as the source, channels as the source\n"
     "tracks: video and sound\n"
     "fast start: no (the movie atom after the media data)\n",
     ""},
    {"sound_said_when_not_exported",
     {kVideoAvc, Sound("ima4", 22050, 16, 1), Flag("envi", true), Flag("enso", false)},
     "*sound: not exported (IMA 4:1 ('ima4'), 22050 Hz, 16-bit, mono)\ntracks: video only\n", ""},
    {"video_said_when_not_exported",
     {Parent("vide", 1, {Sptl("jpeg", 36, 0x280)}), Sound("ulaw", 8000, 8, 6), Flag("envi", false)},
     "video: not exported (Photo - JPEG ('jpeg'); depth 16 greys (36-bit); quality near normal (0x280) spatial; "
     "frame rate as the source (not set); key frames codec default (not set); data rate no limit; frame reordering "
     "not set (codec default))\n"
     "size: as the source\n"
     "sound: mu-law 2:1 ('ulaw'), 8000 Hz, 8-bit, 6 channels\n"
     "tracks: sound only\n"
     "fast start: no (not set)\n",
     ""},
    {"unknown_and_unencodable_codecs",
     {Parent("vide", 1, {Sptl("XYZW", 12, 0x400)}), Sound("QDM2", 32000, 16, 2)},
     "*video: 'XYZW' (unknown codec); depth 12-bit; quality lossless spatial;*"
     "sound: QDesign 2 ('QDM2', ffmpeg cannot write it), 32000 Hz, 16-bit, stereo\n",
     ""},
    {"one_side_of_the_size", {ImageSize(640, 0)}, "*size: 640 x the source's height\n", ""},
    {"nothing_at_all", {},
     "video: none\nsize: as the source\nsound: none\ntracks: none\nfast start: no (not set)\n", ""},
    {"short_spatial_settings", {Parent("vide", 1, {Atom("sptl", 1, "avc1" + BE32(0))})}, "",
     "'vide/sptl' holds 8 bytes, not 14"},
    {"flag_of_two_bytes", {Atom("envi", 1, std::string(2, '\1'))}, "", "'envi' holds 2 bytes, not 1"},
    {"spatial_settings_as_a_parent", {Parent("vide", 1, {Parent("sptl", 1, {Atom("dpth", 1, BE16(24))})})}, "",
     "'vide/sptl' has children; it should hold 14 bytes"},
    {"negative_key_frame_rate", {Parent("vide", 1, {Sptl("rle ", 24), Tprl(10, -5)})}, "",
     "the key frame rate of 'vide/tprl' is negative: -5"},
};

// An empty fixture; it only ties the TEST_P below to SummaryCase parameters.
class Summary : public testing::TestWithParam<SummaryCase> {};

// A case's `lines` starting with '*' need only appear in the summary; a '*'
// inside splits it into parts that must each appear, in order.
void ExpectLines(const std::string &expected, const std::string &got) {
    // Without a leading '*' the whole summary must match exactly, and an empty expectation must
    // match an empty summary.
    if (expected.empty() || expected[0] != '*') {
        EXPECT_EQ(expected, got);
        return;
    }
    // from is where the next part's search starts in got, and at is where the next part begins in
    // expected. When no '*' is left, star becomes expected.size(), so the last part runs to the
    // end and at then passes the bound. For example, "*a*b" checks "a" and then "b" somewhere
    // after it.
    size_t from = 0;
    size_t at = 1;
    while (at <= expected.size()) {
        const size_t star = std::min(expected.find('*', at), expected.size());
        const std::string part = expected.substr(at, star - at);
        const size_t found = got.find(part, from);
        EXPECT_NE(std::string::npos, found) << "'" << part << "' in:\n" << got;
        // from moves only past a found part, so a missing part is reported and the later parts are
        // still searched after the last match.
        if (found != std::string::npos) from = found + part.size();
        at = star + 1;
    }
}

// Each case goes through the library twice: once as text (mode 0) and, if that succeeds, once as
// JSON (mode 1). The text is then rebuilt from the JSON's five "words" fields, which must
// reproduce it exactly, even for cases whose lines are only partly checked.
TEST_P(Summary, SaysTheSettingsInWords) {
    const SummaryCase &c = GetParam();
    QTAtomContainer container = FromBytes(Container(c.atoms));
    char *text = nullptr;
    char *reason = nullptr;
    const int status = nr_settings_summary(container, "x", 0, &text, &reason);
    if (*c.refusal != '\0') {
        EXPECT_EQ(-1, status);
        EXPECT_EQ(nullptr, text);
        EXPECT_STREQ(c.refusal, reason);
    } else {
        // The reason is streamed so an unexpected refusal shows why.
        ASSERT_EQ(0, status) << reason;
        ExpectLines(c.lines, text);
        // The JSON object's words are the lines' texts, concern by concern.
        char *json = nullptr;
        // The JSON call passes no reason pointer; this branch runs only for cases the text call
        // has already accepted.
        ASSERT_EQ(0, nr_settings_summary(container, "x", 1, &json, nullptr));
        rapidjson::Document doc;
        ASSERT_FALSE(doc.Parse(json).HasParseError()) << json;
        std::string from_json;
        // The labels are in the order the text prints them, and the label "fast start" maps to the
        // JSON key "fast_start".
        for (const auto &[label, key] : {std::pair{"video", "video"}, {"size", "size"}, {"sound", "sound"},
                                         {"tracks", "tracks"}, {"fast start", "fast_start"}}) {
            from_json += std::string(label) + ": " + doc[key]["words"].GetString() + "\n";
        }
        EXPECT_EQ(std::string(text), from_json);
        std::free(json);
    }
    // Both strings are freed on either branch; after a refusal text is null.
    std::free(text);
    std::free(reason);
    nr_document_dispose(container);
}

// The generator names each instance after its case, e.g.
// Settings/Summary.SaysTheSettingsInWords/everything.
INSTANTIATE_TEST_SUITE_P(Settings, Summary, testing::ValuesIn(kSummaries),
                         [](const testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

TEST(Summary, RefusesADamagedContainerWithItsDamage) {
    // The root says it is longer than the file.
    std::string bytes = Container({Flag("envi", true)});
    // Dropping the last byte leaves the root's declared size one byte past the end of the data.
    bytes = bytes.substr(0, bytes.size() - 1);
    QTAtomContainer container = FromBytes(bytes);
    char *text = nullptr;
    char *reason = nullptr;
    EXPECT_EQ(-1, nr_settings_summary(container, "x", 0, &text, &reason));
    EXPECT_EQ(nullptr, text);
    ASSERT_NE(nullptr, reason);
    // rfind with a start of 0 is a starts-with test. Byte 12 is where the root begins, right after
    // the 12-byte header that Container prepends.
    EXPECT_EQ(0, std::string(reason).rfind("at byte 12: ", 0)) << reason;
    std::free(reason);
    nr_document_dispose(container);
    // A null container is refused with paramErr, before any output pointer is used.
    EXPECT_EQ(paramErr, nr_settings_summary(nullptr, "x", 0, nullptr, nullptr));
}

using CliRun = testsupport::ToolRunWithErrors;

CliRun RunTool(const std::vector<std::string> &args) { return testsupport::RunTessikWithErrors(args); }

// TESSIK_SOURCE_DIR comes from the build, so the examples are read from the source tree.
const std::string kExamples = std::string(TESSIK_SOURCE_DIR) + "/examples/";

TEST(SummaryCli, SaysTheShippedExamplesAndTheRealFile) {
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        {kExamples + "video_settings.st",
         "video: H.264 ('avc1'); depth millions of colours (24-bit); quality high spatial, normal temporal; frame rate "
         "29.97 frames per second; key frames every 30 frames; data rate at most 625,000 bytes per second (5000 "
         "kbit/s); frame reordering on\n"
         "size: 1920 x 1080\nsound: none\ntracks: video only\nfast start: yes (the movie atom before the media data)\n"},
        {kExamples + "sound_settings.st",
         "video: none\nsize: as the source\nsound: AAC ('aac '), 22050 Hz, 16-bit, stereo\ntracks: sound only\n"
         "fast start: no (not set)\n"},
        {std::string(TESSIK_REAL_DIR) + "/openharmony_movie_export_settings.qtac",
         "video: Animation ('rle '); depth millions of colours and alpha (32-bit); quality high spatial, normal "
         "temporal; frame rate as the source (0; inferred); key frames every 24 frames; data rate no limit; frame "
         "reordering off (no B frames)\n"
         "size: as the source\nsound: 16-bit little-endian PCM ('sowt'), 22050 Hz, 16-bit, mono\n"
         "tracks: video and sound\nfast start: yes (the movie atom before the media data)\n"},
    };
    // Each file is summarised twice. The text run must exit 0 with nothing on stderr and exactly
    // the expected lines. The JSON run must parse, and its "file" field must echo the path as
    // given.
    for (const auto &c : cases) {
        const CliRun run = RunTool({"--summary", c.file});
        EXPECT_EQ(0, run.status) << c.file;
        EXPECT_EQ("", run.err);
        EXPECT_EQ(c.out, run.out);
        const CliRun json = RunTool({"--summary", "--json", c.file});
        EXPECT_EQ(0, json.status);
        rapidjson::Document doc;
        ASSERT_FALSE(doc.Parse(json.out.c_str()).HasParseError()) << json.out;
        EXPECT_EQ(c.file, doc["file"].GetString());
    }
    // The values beside the words, from the video example.
    const CliRun json = RunTool({"--summary", "--json", kExamples + "video_settings.st"});
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.out.c_str()).HasParseError());
    EXPECT_STREQ("avc1", doc["video"]["codec"].GetString());
    EXPECT_STREQ("H.264", doc["video"]["name"].GetString());
    EXPECT_DOUBLE_EQ(29.97, doc["video"]["frame_rate"].GetDouble());
    EXPECT_EQ(30, doc["video"]["key_frame_rate"].GetInt());
    EXPECT_EQ(625000, doc["video"]["data_rate"].GetInt());
    EXPECT_EQ(1920, doc["size"]["width"].GetInt());
    EXPECT_FALSE(doc["sound"]["exported"].GetBool());
    EXPECT_TRUE(doc["fast_start"]["on"].GetBool());
}

TEST(SummaryCli, RefusesWhatItCannotSay) {
    // The file is cut to 40 bytes, inside the root, which still claims its full length. The tool
    // exits 1, prints nothing on stdout, and reports the damage at the root's offset of 12.
    const std::string damaged = WriteFile("summary-damaged.st", Container({Flag("envi", true)}).substr(0, 40));
    CliRun run = RunTool({"--summary", damaged});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("at byte 12: ")) << run.err;

    const std::string odd = WriteFile("summary-odd.st", Container({Parent("vide", 1, {Atom("sptl", 1, "rle ")})}));
    run = RunTool({"--summary", odd});
    EXPECT_EQ(1, run.status);
    // A refused leaf is reported as "tessik: <path>: <reason>", the same reason the library gives.
    EXPECT_EQ("tessik: " + odd + ": 'vide/sptl' holds 4 bytes, not 14\n", run.err);

    run = RunTool({"--summary", "--output=x", odd});
    // Mixing --output with --summary is a usage error: it exits 2, not 1, and the message leads
    // stderr.
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(0, run.err.rfind("tessik: --output does not go with --summary\n", 0)) << run.err;

    run = RunTool({"--summary", TempDir() + "/no-such-file"});
    // An unreadable path fails with status 1, and the message names the file.
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("no-such-file")) << run.err;
}

}  // namespace
