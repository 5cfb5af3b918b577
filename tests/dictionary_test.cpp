// The dictionary of known atoms: every value checked on the real sample
// files decodes to what the facts say, every decoded value of an exact row
// encodes back to its bytes, bytes that do not fit a layout are shown
// raw with a reason, values out of range or malformed are refused, and
// every leaf of the shipped examples decodes.
#include <gtest/gtest.h>

#include <sstream>
#include <rapidjson/reader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/meaning/dictionary.h"
#include "test_support.h"

using namespace testsupport;

namespace {

constexpr QTAtomType C4(const char (&c)[5]) {
    return static_cast<QTAtomType>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<QTAtomType>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<QTAtomType>(static_cast<unsigned char>(c[2])) << 8 | static_cast<unsigned char>(c[3]);
}

std::string Real(const std::string &name) { return std::string(TESSIK_SOURCE_DIR) + "/tests/data/real/" + name; }

struct Loaded {
    QTAtomContainer c = nullptr;
    explicit Loaded(const std::string &path) {
        char *why = nullptr;
        EXPECT_EQ(0, nr_load_document(path.c_str(), &c, nullptr, &why)) << path << ": " << (why ? why : "");
        std::free(why);
    }
    ~Loaded() { nr_document_dispose(c); }
};

// The meaning of the leaf at `path`, as the tool would look it up.
struct Described {
    NRLeafMeaning m{};
    std::string bytes;
    NRAtomPlace place{};
    ~Described() { nr_leaf_meaning_dispose(&m); }
};

void Describe(QTAtomContainer c, const std::string &path_text, Described *d) {
    NRAtomPath path{};
    char *why = nullptr;
    ASSERT_EQ(0, nr_path_parse(path_text.c_str(), &path, &why)) << why;
    const QTAtom atom = nr_path_resolve(c, &path, nullptr, nullptr);
    ASSERT_GT(atom, 0) << path_text;
    ASSERT_EQ(0, nr_path_place(c, &path, &d->place));
    const unsigned char *data = nullptr;
    const int32_t size = nr_atom_data(c, atom, &data);
    ASSERT_GE(size, 0) << path_text;
    d->bytes.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
    ASSERT_EQ(0, nr_describe_leaf(&d->place, path.steps[path.count - 1].type, data, size, &d->m));
    nr_path_dispose(&path);
}

struct SampleRow {
    const char *file;
    const char *path;
    const char *value;  // NULL: known but its bytes are not decoded; "?" for an unknown atom
    int inferred;
};

void PrintTo(const SampleRow &r, std::ostream *os) { *os << r.file << ":" << r.path; }

const char *const kExport = "openharmony_movie_export_settings.qtac";
const char *const kTrack = "montemedia_sprite_track_properties.qtac";
const char *const kKey = "montemedia_sprite_sample_1.qtac";

// Section 6 of the facts: each value confirmed on the samples.
const SampleRow kSampleRows[] = {
    {kExport, "vide/sptl", "{codec type: 'rle ' (Animation), codec: 0x0, depth: 32, spatial quality: high (0x300)}", 0},
    {kExport, "vide/tprl", "{temporal quality: normal (0x200), frame rate: 0, key frame rate: 24}", 0},
    {kExport, "vide/drat",
     "{data rate: 0, frame duration: 0, min spatial quality: min (0x0), min temporal quality: min (0x0)}", 0},
    {kExport, "vide/cflg", "update previous | update previous comp (0x44)", 0},
    {kExport, "vide/cmfr", "'appl'", 0},
    {kExport, "vide/clut", "none", 0},
    {kExport, "vide/cdec", "none", 0},
    {kExport, "vide/bfra", "false", 0},
    {kExport, "vide/mpes", "{allow multi-pass: false, max passes: 0}", 0},
    {kExport, "vide/vers", "{component version: 0x3001c, flags: little-endian writer (0x1), reserved: 0}", 0},
    {kExport, "vide/mpso", "?", 0},
    {kExport, "vide/hard", "?", 0},
    {kExport, "isiz/iwdt", "0", 0},
    {kExport, "isiz/ihgt", "0", 0},
    {kExport, "isiz/pwdt", "0", 1},
    {kExport, "isiz/phgt", "0", 1},
    {kExport, "isiz/clap",
     "{width numerator: 0, width denominator: 0, height numerator: 0, height denominator: 0, horizontal offset "
     "numerator: 0, horizontal offset denominator: 0, vertical offset numerator: 0, vertical offset denominator: 0}",
     1},
    {kExport, "isiz/pasp", "{horizontal spacing: 0, vertical spacing: 0}", 1},
    {kExport, "isiz/scam", "0x00000000", 0},
    {kExport, "isiz/dint", "false", 0},
    {kExport, "isiz/uenf", "false", 0},
    {kExport, "soun/ssct", "'sowt' (16-bit little-endian PCM)", 0},
    {kExport, "soun/ssrt", "22050", 0},
    {kExport, "soun/ssss", "16", 0},
    {kExport, "soun/sscc", "1", 0},
    {kExport, "soun/vers", "{component version: 0x30014, flags: little-endian writer (0x1), reserved: 0}", 0},
    {kExport, "envi", "true", 0},
    {kExport, "enso", "true", 0},
    {kExport, "save/fast", "true", 0},
    {kExport, "save/ssty", "1", 1},
    {kTrack, "\\x00\\x00\\x00e", "rgb(65535, 65535, 65535)", 0},
    {kTrack, "\\x00\\x00\\x00g", "key frame and all overrides (4)", 0},
    {kKey, "dflt/imct/imag[1]/name", "\"red flowers dark\"", 1},
    {kKey, "dflt/imct/imag[2]/name", "\"hummer-1\"", 1},
    {kKey, "dflt/imct/imag[7]/name", "\"hummer-6\"", 1},
    {kKey, "sprt[1]/\\x00\\x00\\x00\\x01", "identity", 0},
    {kKey, "sprt[1]/\\x00\\x00\\x00\\x04", "shown (1)", 0},
    {kKey, "sprt[1]/\\x00\\x00\\x00\\x05", "background (32767)", 0},
    {kKey, "sprt[1]/\\x00\\x00\\x00d", "1", 0},
    {kKey, "sprt[2]/\\x00\\x00\\x00\\x01", "translate(57, 2)", 0},
    {kKey, "sprt[2]/\\x00\\x00\\x00\\x04", "shown (1)", 0},
    {kKey, "sprt[2]/\\x00\\x00\\x00\\x05", "-1", 0},
    {kKey, "sprt[2]/\\x00\\x00\\x00d", "2", 0},
    {kKey, "sprt[3]/\\x00\\x00\\x00\\x04", "hidden (0)", 0},
    {kKey, "sprt[5]/\\x00\\x00\\x00\\x05", "0", 0},
    {kKey, "sprt[7]/\\x00\\x00\\x00d", "7", 0},
    {"montemedia_sprite_sample_2.qtac", "sprt[3]/\\x00\\x00\\x00\\x01", "translate(51, 30)", 0},
    {"montemedia_sprite_sample_2.qtac", "sprt[2]/\\x00\\x00\\x00\\x04", "hidden (0)", 0},
    {"montemedia_sprite_sample_3.qtac", "sprt[4]/\\x00\\x00\\x00\\x01", "translate(57, 4)", 0},
    {"montemedia_sprite_sample_4.qtac", "sprt[5]/\\x00\\x00\\x00\\x01", "translate(50, 31)", 0},
    {"montemedia_sprite_sample_5.qtac", "sprt[6]/\\x00\\x00\\x00\\x01", "translate(57, 4)", 0},
    {"montemedia_sprite_sample_6.qtac", "sprt[7]/\\x00\\x00\\x00\\x01", "translate(53, 34)", 0},
    {"montemedia_sprite_sample_6.qtac", "sprt[7]/\\x00\\x00\\x00\\x05", "-1", 0},
    {"montemedia_sprite_sample_6.qtac", "sprt[7]/\\x00\\x00\\x00d", "7", 0},
};

class SampleValue : public testing::TestWithParam<SampleRow> {};

TEST_P(SampleValue, DecodesToTheCheckedValue) {
    const SampleRow &r = GetParam();
    Loaded doc(Real(r.file));
    Described d;
    Describe(doc.c, r.path, &d);
    if (std::strcmp(r.value, "?") == 0) {
        EXPECT_EQ(0, d.m.known);
        return;
    }
    ASSERT_EQ(1, d.m.known);
    ASSERT_EQ(1, d.m.decoded) << (d.m.why ? d.m.why : "");
    EXPECT_STREQ(r.value, d.m.value);
    EXPECT_EQ(r.inferred, d.m.inferred);
    // The text encodes back to the same bytes.
    void *bytes = nullptr;
    int32_t size = 0;
    char *why = nullptr;
    const QTAtomType type = [&] {
        NRAtomPath p{};
        nr_path_parse(r.path, &p, nullptr);
        const QTAtomType t = p.steps[p.count - 1].type;
        nr_path_dispose(&p);
        return t;
    }();
    ASSERT_EQ(0, nr_encode_leaf(&d.place, type, d.m.value, &bytes, &size, &why)) << why;
    EXPECT_EQ(d.bytes, std::string(static_cast<char *>(bytes), static_cast<size_t>(size)));
    std::free(bytes);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleValue, testing::ValuesIn(kSampleRows), IndexedCaseName());

TEST(Dictionary, FamiliesOfTheSamples) {
    const std::pair<const char *, int32_t> cases[] = {
        {kExport, kNRFamilySettings},
        {kTrack, kNRFamilySpriteTrack},
        {kKey, kNRFamilySpriteSample},
        {"montemedia_sprite_sample_4.qtac", kNRFamilySpriteSample},
    };
    for (const auto &[file, family] : cases) {
        Loaded doc(Real(file));
        EXPECT_EQ(family, nr_document_family(doc.c)) << file;
    }
}

// The image description before each sprite image: the fields the facts
// give for image 1, and the image bytes counted (one more than data size).
TEST(Dictionary, ImageDescriptionOfTheKeyFrame) {
    Loaded doc(Real(kKey));
    Described d;
    Describe(doc.c, "dflt/imct/imag[1]/imda", &d);
    ASSERT_EQ(1, d.m.decoded) << (d.m.why ? d.m.why : "");
    EXPECT_EQ(0, d.m.exact);
    std::map<std::string, std::string> f;
    for (int32_t i = 0; i < d.m.field_count; ++i) f[d.m.fields[i].name] = d.m.fields[i].text;
    EXPECT_EQ("'rle ' (Animation)", f["codec type"]);
    EXPECT_EQ("1", f["version"]);
    EXPECT_EQ("1", f["revision"]);
    EXPECT_EQ("'appl'", f["vendor"]);
    EXPECT_EQ("max (0x3ff)", f["temporal quality"]);
    EXPECT_EQ("max (0x3ff)", f["spatial quality"]);
    EXPECT_EQ("240", f["width"]);
    EXPECT_EQ("160", f["height"]);
    EXPECT_EQ("72", f["horizontal resolution"]);
    EXPECT_EQ("72", f["vertical resolution"]);
    EXPECT_EQ("69915", f["data size"]);
    EXPECT_EQ("1", f["frame count"]);
    EXPECT_EQ("\"Animation\"", f["name"]);
    EXPECT_EQ("16", f["depth"]);
    EXPECT_EQ("-1", f["colour table ID"]);
    EXPECT_EQ("69916 bytes", f["image data"]);
    // Its value is a summary, so it does not encode.
    void *bytes = nullptr;
    int32_t size = 0;
    char *why = nullptr;
    EXPECT_EQ(-1, nr_encode_leaf(&d.place, C4("imda"), d.m.value, &bytes, &size, &why));
    EXPECT_NE(nullptr, why);
    std::free(why);
}

// Every leaf of every sample: a decoded value of an exact row encodes back
// to the same bytes.
TEST(Dictionary, EveryDecodedLeafOfTheSamplesRoundTrips) {
    struct Walk {
        QTAtomContainer c;
        int32_t family;
        std::vector<QTAtomType> parents;
        std::vector<int32_t> selectors = {};
        int checked = 0;
        static int enter(void *ctx, const NRAtomInfo *a) {
            auto &w = *static_cast<Walk *>(ctx);
            w.parents.resize(static_cast<size_t>(a->depth));
            w.selectors.resize(static_cast<size_t>(a->depth));
            if (a->child_count == 0 && a->depth > 0) {
                const size_t up = static_cast<size_t>(a->depth - 1);
                const NRAtomPlace place{w.family, w.parents[up], a->depth, w.selectors[up], a->id};
                NRLeafMeaning m{};
                EXPECT_EQ(0, nr_describe_leaf(&place, a->type, a->data, a->data_size, &m));
                if (m.decoded && m.exact) {
                    void *bytes = nullptr;
                    int32_t size = 0;
                    char *why = nullptr;
                    EXPECT_EQ(0, nr_encode_leaf(&place, a->type, m.value, &bytes, &size, &why)) << m.value << why;
                    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->data), static_cast<size_t>(a->data_size)),
                              std::string(static_cast<char *>(bytes), static_cast<size_t>(size)))
                        << m.name << " " << m.value;
                    std::free(bytes);
                    std::free(why);
                    ++w.checked;
                }
                nr_leaf_meaning_dispose(&m);
            }
            w.parents.push_back(a->type);
            w.selectors.push_back(a->child_count > 0 ? nr_layout_selector(w.c, a->atom) : 0);
            return 0;
        }
    };
    int checked = 0;
    for (const char *file : {kExport, kTrack, kKey, "montemedia_sprite_sample_2.qtac", "montemedia_sprite_sample_3.qtac",
                             "montemedia_sprite_sample_4.qtac", "montemedia_sprite_sample_5.qtac",
                             "montemedia_sprite_sample_6.qtac"}) {
        Loaded doc(Real(file));
        Walk w{doc.c, nr_document_family(doc.c), {}};
        const NRWalkVisitor v{Walk::enter, nullptr, nullptr};
        EXPECT_EQ(0, nr_walk_container(doc.c, &v, &w));
        checked += w.checked;
    }
    EXPECT_GT(checked, 60);
}

// The shipped examples hold only what the dictionary knows: every leaf is
// known at its place and decodes, and every exact row's value encodes back
// to the leaf's bytes. A few values a user reads first, in each family.
TEST(Dictionary, EveryLeafOfTheExamplesDecodes) {
    struct Walk {
        QTAtomContainer c;
        std::string file;
        int32_t family;
        std::vector<QTAtomType> parents;
        std::vector<int32_t> selectors = {};
        int leaves = 0;
        static int enter(void *ctx, const NRAtomInfo *a) {
            auto &w = *static_cast<Walk *>(ctx);
            w.parents.resize(static_cast<size_t>(a->depth));
            w.selectors.resize(static_cast<size_t>(a->depth));
            if (a->child_count == 0 && a->depth > 0) {
                ++w.leaves;
                const size_t up = static_cast<size_t>(a->depth - 1);
                const NRAtomPlace place{w.family, w.parents[up], a->depth, w.selectors[up], a->id};
                NRLeafMeaning m{};
                EXPECT_EQ(0, nr_describe_leaf(&place, a->type, a->data, a->data_size, &m));
                const std::string where = w.file + " at offset " + std::to_string(a->atom);
                EXPECT_EQ(1, m.known) << where;
                EXPECT_EQ(1, m.decoded) << where << ": " << (m.why ? m.why : "");
                if (m.decoded && m.exact) {
                    void *bytes = nullptr;
                    int32_t size = 0;
                    char *why = nullptr;
                    EXPECT_EQ(0, nr_encode_leaf(&place, a->type, m.value, &bytes, &size, &why)) << where << why;
                    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->data), static_cast<size_t>(a->data_size)),
                              std::string(static_cast<char *>(bytes), static_cast<size_t>(size)))
                        << where << " " << m.value;
                    std::free(bytes);
                    std::free(why);
                }
                nr_leaf_meaning_dispose(&m);
            }
            w.parents.push_back(a->type);
            w.selectors.push_back(a->child_count > 0 ? nr_layout_selector(w.c, a->atom) : 0);
            return 0;
        }
    };
    const std::string dir = std::string(TESSIK_SOURCE_DIR) + "/examples/";
    const struct {
        const char *file;
        int32_t family;
        int leaves;
    } files[] = {
        {"video_settings.st", kNRFamilySettings, 10},
        {"sound_settings.st", kNRFamilySettings, 8},
        {"sprite_key_frame.qtac", kNRFamilySpriteSample, 17},
    };
    for (const auto &f : files) {
        Loaded doc(dir + f.file);
        ASSERT_NE(nullptr, doc.c) << f.file;
        EXPECT_EQ(f.family, nr_document_family(doc.c)) << f.file;
        Walk w{doc.c, f.file, nr_document_family(doc.c), {}};
        const NRWalkVisitor v{Walk::enter, nullptr, nullptr};
        EXPECT_EQ(0, nr_walk_container(doc.c, &v, &w));
        EXPECT_EQ(f.leaves, w.leaves) << f.file;
    }
    const struct {
        const char *file, *path, *value;
    } values[] = {
        {"video_settings.st", "vide/sptl", "{codec type: 'avc1' (H.264), codec: 0x0, depth: 24, spatial quality: high (0x300)}"},
        {"video_settings.st", "vide/tprl", "{temporal quality: normal (0x200), frame rate: 29.97, key frame rate: 30}"},
        {"video_settings.st", "isiz/ihgt", "1080"},
        {"sound_settings.st", "soun/ssrt", "22050"},
        {"sound_settings.st", "soun/sscc", "2"},
        {"sprite_key_frame.qtac", "sprt[2]/\\x00\\x00\\x00\\x01", "translate(28, 8)"},
        {"sprite_key_frame.qtac", "sprt[2]/name", "\"step button\""},
        {"sprite_key_frame.qtac", "sprt[1]/evnt[1668049259]/actn/whic", "movie go to time (1027)"},
        {"sprite_key_frame.qtac", "sprt[1]/evnt[1668049259]/actn/parm", "0"},
    };
    for (const auto &v : values) {
        Loaded doc(dir + v.file);
        Described d;
        Describe(doc.c, v.path, &d);
        ASSERT_EQ(1, d.m.decoded) << v.path;
        EXPECT_STREQ(v.value, d.m.value) << v.file << ":" << v.path;
    }
}

struct Misfit {
    int32_t family;
    QTAtomType parent;
    QTAtomType type;
    std::string bytes;
    const char *why;
};

// Bytes that do not fit their row's layout: no value, a reason, never a guess.
TEST(Dictionary, BytesThatDoNotFitAreNotGuessed) {
    const Misfit cases[] = {
        {kNRFamilySettings, C4("vide"), C4("tprl"), std::string(11, '\0'), "11 bytes where temporal settings holds 12"},
        {kNRFamilySettings, C4("soun"), C4("ssrt"), std::string(5, '\0'), "5 bytes where sample rate holds 4"},
        {kNRFamilySettings, C4("sean"), C4("envi"), std::string("\x02", 1), "a boolean is 0 or 1, not 2"},
        {kNRFamilySpriteSample, C4("imag"), C4("name"), std::string("a\x01z", 3),
         "the bytes are not text (invalid UTF-8 or control bytes)"},
        {kNRFamilySpriteSample, C4("sprt"), C4("name"), std::string("\x05" "ab", 3), "the length byte says 5 but 2 bytes follow"},
        {kNRFamilySpriteSample, C4("imag"), C4("imda"), std::string(40, '\0'), "40 bytes, fewer than an image description's 86"},
        {kNRFamilySettings, C4("vide"), C4("ctyl"), std::string(6, 'a'), "6 bytes, not a whole number of 4-byte items"},
        {kNRFamilySettings, C4("vide"), C4("cdec"), std::string(3, 'a'), "the layout of these bytes is not known"},
    };
    for (const Misfit &c : cases) {
        const NRAtomPlace place{c.family, c.parent, c.parent == C4("sean") ? 1 : 2, 0, 0};
        NRLeafMeaning m{};
        ASSERT_EQ(0, nr_describe_leaf(&place, c.type, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &m));
        EXPECT_EQ(1, m.known);
        EXPECT_EQ(0, m.decoded);
        EXPECT_EQ(nullptr, m.value);
        EXPECT_STREQ(c.why, m.why);
        nr_leaf_meaning_dispose(&m);
    }
}

struct Encoding {
    QTAtomType parent;
    QTAtomType type;
    const char *value;
    const char *bytes_hex;  // NULL: refused with `error`
    const char *error;
};

std::string Hex(const void *p, int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        s += b;
    }
    return s;
}

// Values as a person writes them, and the ones refused.
TEST(Dictionary, EncodesWrittenValues) {
    const Encoding cases[] = {
        {C4("vide"), C4("tprl"), "{frame rate: 29.97, key frame rate: 30, temporal quality: high}", "00000300001df8520000001e", nullptr},
        {C4("vide"), C4("tprl"), "{temporal quality: normal, frame rate: 25, key frame rate: 24}", "000002000019000000000018", nullptr},
        {C4("vide"), C4("tprl"), "{temporal quality: normal, frame rate: 25}", nullptr,
         "the field 'key frame rate' is missing; temporal settings has temporal quality, frame rate, key frame rate"},
        {C4("vide"), C4("tprl"), "{temporal quality: normal, frame rate: 32768, key frame rate: 1}", nullptr,
         "frame rate: 32768 is out of range (-32768 to 32767.99998)"},
        {C4("vide"), C4("tprl"), "{speed: 1, temporal quality: normal, frame rate: 1, key frame rate: 1}", nullptr,
         "speed: no such field; temporal settings has temporal quality, frame rate, key frame rate"},
        {C4("soun"), C4("ssrt"), "44100", "ac440000", nullptr},
        {C4("soun"), C4("ssrt"), "-1", nullptr, "-1 is out of range (0 to 65535.99998)"},
        {C4("soun"), C4("ssrt"), "fast", nullptr, "'fast' is not a number"},
        {C4("soun"), C4("ssss"), "65536", nullptr, "65536 is out of range (-32768 to 32767)"},
        {C4("soun"), C4("ssct"), "'aac '", "61616320", nullptr},
        // A codec by its name (any case), by its code with its name, or by a
        // code the table does not know; a name that is not the code's, or
        // of no codec, is refused.
        {C4("soun"), C4("ssct"), "aac", "61616320", nullptr},
        {C4("soun"), C4("ssct"), "'ima4' (IMA 4:1)", "696d6134", nullptr},
        {C4("soun"), C4("ssct"), "'ima4' (AAC)", nullptr, "'AAC' is not the name of 'ima4' (IMA 4:1)"},
        {C4("soun"), C4("ssct"), "'zzzz' (AAC)", nullptr, "'AAC' is not the name of 'zzzz', which has none"},
        {C4("soun"), C4("ssct"), "'zzzz'", "7a7a7a7a", nullptr},
        {C4("soun"), C4("ssct"), "Opus codec", nullptr,
         "'Opus codec' is not a four-character code (4 characters, 'abcd', or 0x and 8 hex digits), nor the name "
         "of a sound format"},
        {C4("soun"), C4("ssct"), "'rle ' (Animation)", nullptr, "'Animation' is not the name of 'rle ', which has none"},
        {C4("vide"), C4("sptl"), "{codec type: photo - jpeg, codec: 0, depth: 24, spatial quality: high}",
         "6a70656700000000001800000300", nullptr},
        {C4("vide"), C4("sptl"), "{codec type: 'raw ' (None (uncompressed RGB)), codec: 0, depth: 24, spatial quality: 0}",
         "7261772000000000001800000000", nullptr},
        // Four characters are a code, though a video codec's name has four.
        {C4("vide"), C4("sptl"), "{codec type: TIFF, codec: 0, depth: 24, spatial quality: 0}",
         "5449464600000000001800000000", nullptr},
        {C4("vide"), C4("cflg"), "update previous | force key frame", "0084", nullptr},
        {C4("vide"), C4("cflg"), "update previous | sideways", nullptr,
         "'sideways' is neither a number nor one of: update previous, was compressed, update previous comp, "
         "force key frame, live grab"},
        {C4("vide"), C4("bfra"), "true", "01", nullptr},
        {C4("vide"), C4("bfra"), "maybe", nullptr, "'maybe' is not a boolean (true or false)"},
        {C4("sprt"), 1, "translate(57, 2)", "000100000000000000000000000000000001000000000000003900000002000040000000", nullptr},
        {C4("sprt"), 1, "turn(1)", nullptr, "a matrix is identity, translate(x, y) or matrix(a, b, u, c, d, v, x, y, w)"},
        {C4("sprt"), C4("name"), "\"hero\"", "046865726f", nullptr},
        {C4("sprt"), C4("name"), "hero", "046865726f", nullptr},
        {C4("sprt"), 6, "{mode: blend, colour: rgb(1, 2, 3)}", "00000020000100020003", nullptr},
        {C4("sprt"), 4, "hidden", "0000", nullptr},
        {C4("vide"), C4("ctyl"), "['rle ', 'jpeg']", "726c65206a706567", nullptr},
    };
    for (const Encoding &c : cases) {
        const NRAtomPlace place{kNRFamilyUnknown, c.parent, 2, 0, 0};
        void *bytes = nullptr;
        int32_t size = 0;
        char *why = nullptr;
        const int r = nr_encode_leaf(&place, c.type, c.value, &bytes, &size, &why);
        if (c.bytes_hex != nullptr) {
            EXPECT_EQ(0, r) << c.value << ": " << (why ? why : "");
            EXPECT_EQ(c.bytes_hex, Hex(bytes, size)) << c.value;
        } else {
            EXPECT_EQ(-1, r) << c.value;
            EXPECT_STREQ(c.error, why) << c.value;
        }
        std::free(bytes);
        std::free(why);
    }
}

// A fixed-point value prints as the shortest decimal that reads back to it.
TEST(Dictionary, FixedPointPrintsTheShortestExactDecimal) {
    const std::pair<uint32_t, const char *> cases[] = {
        {0x001df854, "29.97003"}, {0x001df852, "29.97"}, {0x00190000, "25"}, {0xac440000, "44100"},
        {0x00000001, "0.00002"},  {0xffffffff, "65535.99998"}};
    for (const auto &[raw, text] : cases) {
        const NRAtomPlace place{kNRFamilySettings, C4("soun"), 2, 0, 0};
        const std::string bytes = BE32(raw);
        NRLeafMeaning m{};
        ASSERT_EQ(0, nr_describe_leaf(&place, C4("ssrt"), bytes.data(), 4, &m));
        EXPECT_STREQ(text, m.value);
        nr_leaf_meaning_dispose(&m);
    }
}

// Values the fuzz target found not to round trip: a code that is not four
// printable characters prints as 0x and 8 hex digits ("0x20" read back as
// the characters '0x20'); a signed enumeration shown in hex reads back from
// its unsigned hex; text that would not decode is not encoded.
TEST(Dictionary, ValuesFoundByFuzzingRoundTrip) {
    const struct {
        int32_t family;
        QTAtomType parent, type;
        std::string bytes;
        const char *value;
    } cases[] = {
        {kNRFamilySettings, C4("isiz"), C4("scam"), BE32(0x20), "0x00000020"},
        {kNRFamilySettings, C4("isiz"), C4("scam"), BE32(0), "0x00000000"},
        {kNRFamilySettings, C4("vide"), C4("ctyl"), "rle " + BE32(0x200000) + BE32(0x41),
         "['rle ', 0x00200000, 0x00000041]"},
        {kNRFamilySpriteSample, C4("sprt"), 6, BE32(0xfe9e98ff) + BE16(0xff91) + BE16(0xfb55) + BE16(0x0127),
         "{mode: 0xfe9e98ff, colour: rgb(65425, 64341, 295)}"},
    };
    for (const auto &c : cases) {
        const NRAtomPlace place{c.family, c.parent, 2, 0, 0};
        NRLeafMeaning m{};
        ASSERT_EQ(0, nr_describe_leaf(&place, c.type, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &m));
        ASSERT_TRUE(m.decoded) << c.value;
        EXPECT_STREQ(c.value, m.value);
        void *bytes = nullptr;
        int32_t size = 0;
        char *why = nullptr;
        ASSERT_EQ(0, nr_encode_leaf(&place, c.type, m.value, &bytes, &size, &why)) << (why ? why : "");
        EXPECT_EQ(c.bytes, std::string(static_cast<const char *>(bytes), static_cast<size_t>(size))) << c.value;
        std::free(bytes);
        nr_leaf_meaning_dispose(&m);
    }
    const NRAtomPlace sprite{kNRFamilySpriteSample, C4("sprt"), 2, 0, 0};
    for (const char *text : {"\xf4ru0xe", "\"a\\x01b\"", "tab\there"}) {
        void *bytes = nullptr;
        int32_t size = 0;
        char *why = nullptr;
        EXPECT_EQ(-1, nr_encode_leaf(&sprite, C4("url "), text, &bytes, &size, &why)) << text;
        EXPECT_NE(nullptr, why);
        EXPECT_EQ(nullptr, bytes);
        std::free(why);
    }
}

TEST(Dictionary, UnknownLeavesAndPlaces) {
    // 'ssrt' means a sample rate only under 'soun'.
    const NRAtomPlace elsewhere{kNRFamilySettings, C4("vide"), 2, 0, 0};
    NRLeafMeaning m{};
    ASSERT_EQ(0, nr_describe_leaf(&elsewhere, C4("ssrt"), "\0\0\0\0", 4, &m));
    EXPECT_EQ(0, m.known);
    EXPECT_EQ(nullptr, m.name);
    // A row of the root's children holds only in its own family.
    const NRAtomPlace sprite_root{kNRFamilySpriteSample, C4("sean"), 1, 0, 0};
    ASSERT_EQ(0, nr_describe_leaf(&sprite_root, C4("envi"), "\x01", 1, &m));
    EXPECT_EQ(0, m.known);
    void *bytes = nullptr;
    int32_t size = 0;
    char *why = nullptr;
    EXPECT_EQ(-1, nr_encode_leaf(&elsewhere, C4("ssrt"), "1", &bytes, &size, &why));
    EXPECT_STREQ("the dictionary does not know 'ssrt' here; give the bytes with another kind", why);
    std::free(why);
    EXPECT_EQ(paramErr, nr_describe_leaf(nullptr, C4("ssrt"), nullptr, 0, &m));
}

// The JSON writer's way to a value (straight into its buffer) against the
// decoder's (fields, then their texts), over every row with bytes of every
// size up to a matrix, a pair of matrices (a tween's data), an image
// description and a little more, filled in
// ways that hit names, misfits, quotes and non-ASCII text.
std::vector<std::string> BytesToTry() {
    std::vector<std::string> all;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 40; ++n) sizes.push_back(n);
    for (const size_t n : {72u, 86u, 87u, 100u}) sizes.push_back(n);
    for (const size_t n : sizes) {
        all.push_back(std::string(n, '\0'));
        all.push_back(std::string(n, '\x01'));
        all.push_back(std::string(n, '\xff'));
        all.push_back(std::string(n, 'a'));
        for (int r = 0; r < 24; ++r) {
            std::string b;
            for (size_t i = 0; i < n; ++i) b.push_back(next());
            all.push_back(b);
        }
        // Small numbers in every byte position: named enumeration values,
        // qualities and flags, booleans.
        for (const char small : {'\x02', '\x04', '\x06'}) {
            std::string b(n, '\0');
            for (size_t i = 1; i < n; i += 2) b[i] = small;
            all.push_back(b);
        }
        if (n > 0) {
            // Text with a length byte, with a NUL at the end, with quotes,
            // backslashes and UTF-8.
            const std::string text = "a\"b\\c \xc3\xa9\xe2\x82\xac 'x' \x7e\x7f" "0123456789abcdefghijklmnopqrstuvwxyz";
            std::string p = text.substr(0, n - 1);
            all.push_back(static_cast<char>(p.size()) + p);
            all.push_back(p + '\0');
            all.push_back(text.substr(0, n));
        }
    }
    // An image description that claims its own 86 bytes, with a name.
    std::string image = BE32(86) + "rle " + std::string(78, '\0');
    image[50] = 4;
    image.replace(51, 4, "a\"\\b");
    all.push_back(image);
    all.push_back(image + "tail");
    return all;
}

// Whether `text` is one JSON value, as a JSON reader takes it (the event
// reader: no document tree is built).
bool IsJsonValue(const std::string &text) {
    const std::string doc = "{\"v\": " + text + "}";
    rapidjson::StringStream in(doc.c_str());
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    return !reader.Parse(in, ignore).IsError();
}

TEST(DictionaryFastPath, AgreesWithTheDecoderOnEveryRow) {
    const std::vector<std::string> tries = BytesToTry();
    for (size_t i = 0; i < nr::dict::row_count(); ++i) {
        const nr::dict::Row &row = nr::dict::row_at(i);
        SCOPED_TRACE(nr::dict::row_name(row));
        size_t decoded = 0, refused = 0;
        for (const std::string &bytes : tries) {
            const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
            std::vector<nr::dict::Field> fields;
            std::string why;
            const bool ok = nr::dict::decode(row, p, bytes.size(), &fields, &why);
            // Something already in the buffer stays as it was, either way.
            std::string text = "<", json = "<";
            ASSERT_EQ(ok, nr::dict::append_value(row, p, bytes.size(), nr::dict::Form::Text, text)) << Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
            ASSERT_EQ(ok, nr::dict::append_value(row, p, bytes.size(), nr::dict::Form::Json, json));
            if (!ok) {
                EXPECT_EQ("<", text);
                EXPECT_EQ("<", json);
                ++refused;
                continue;
            }
            ++decoded;
            EXPECT_EQ("<" + nr::dict::value_text(row, fields), text) << Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
            std::string want = "<";
            nr::dict::put_json_fields(row, fields, want);
            EXPECT_EQ(want, json) << Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
            // What the JSON form writes must read back as JSON (a hex number did not).
            EXPECT_TRUE(IsJsonValue(json.substr(1))) << json;
        }
        // Each row met both outcomes, so neither side went untried.
        EXPECT_GT(decoded, 0u);
        EXPECT_GT(refused, 0u);
    }
}

// The public call and the fast path name the same row and print the same
// value for a leaf at each row's own place.
TEST(DictionaryFastPath, AgreesWithDescribeLeafAtEveryRowsPlace) {
    const std::vector<std::string> tries = BytesToTry();
    for (size_t i = 0; i < nr::dict::row_count(); ++i) {
        const nr::dict::Row &at = nr::dict::row_at(i);
        const NRAtomPlace place = nr::dict::row_place(at);
        const QTAtomType type = nr::dict::row_type(at);
        const nr::dict::Row *row = nr::dict::find(place, type);
        ASSERT_NE(nullptr, row) << nr::dict::row_name(at);
        for (size_t t = 0; t < tries.size(); t += 7) {
            const std::string &bytes = tries[t];
            NRLeafMeaning m{};
            ASSERT_EQ(0, nr_describe_leaf(&place, type, bytes.data(), static_cast<int32_t>(bytes.size()), &m));
            EXPECT_STREQ(nr::dict::row_name(*row), m.name);
            std::string text;
            const bool ok = nr::dict::append_value(*row, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                   bytes.size(), nr::dict::Form::Text, text);
            EXPECT_EQ(m.decoded != 0, ok) << m.name;
            if (ok) {
                EXPECT_EQ(std::string(m.value), text) << m.name;
            }
            std::string name = "\"";
            name += m.name;
            EXPECT_EQ(name + "\"", nr::dict::row_name_json(*row));
            // The text-only call tells the same, fields aside.
            NRLeafMeaning brief{};
            ASSERT_EQ(0, nr_describe_leaf_text(&place, type, bytes.data(), static_cast<int32_t>(bytes.size()), &brief));
            EXPECT_EQ(m.known, brief.known);
            EXPECT_EQ(m.name, brief.name);
            EXPECT_EQ(m.inferred, brief.inferred);
            EXPECT_EQ(m.exact, brief.exact);
            EXPECT_EQ(m.decoded, brief.decoded);
            EXPECT_STREQ(m.value, brief.value);
            EXPECT_STREQ(m.why, brief.why);
            EXPECT_EQ(0, brief.field_count);
            EXPECT_EQ(nullptr, brief.fields);
            nr_leaf_meaning_dispose(&brief);
            nr_leaf_meaning_dispose(&m);
        }
    }
}

// printf's shortest reading of a 16.16 number: "%.Nf" for the least N whose
// text strtod reads back to the same raw number.
std::string FixedByPrintf(int64_t raw) {
    const double x = static_cast<double>(raw) / 65536.0;
    char b[64];
    for (int digits = 0; digits <= 12; ++digits) {
        std::snprintf(b, sizeof b, "%.*f", digits, x);
        if (std::llround(std::strtod(b, nullptr) * 65536.0) == raw) break;
    }
    return b;
}

// Every fraction of 16.16, with whole parts at both ends of the signed and
// unsigned ranges: ties at the last digit round as printf rounds them.
TEST(DictionaryFastPath, FixedPointTextIsPrintfsForEveryFraction) {
    const NRAtomPlace soun{kNRFamilySettings, C4("soun"), 2, 0, 0}, vide{kNRFamilySettings, C4("vide"), 2, 0, 0};
    const nr::dict::Row *rate = nr::dict::find(soun, C4("ssrt"));       // unsigned 16.16
    const nr::dict::Row *temporal = nr::dict::find(vide, C4("tprl"));  // its frame rate is signed 16.16
    ASSERT_NE(nullptr, rate);
    ASSERT_NE(nullptr, temporal);
    int mismatches = 0;
    for (const uint32_t whole : {0u, 1u, 29u, 32767u, 32768u, 65535u}) {
        for (uint32_t frac = 0; frac < 65536 && mismatches < 10; ++frac) {
            const uint32_t raw = whole << 16 | frac;
            std::string text;
            const std::string bytes = BE32(raw);
            ASSERT_TRUE(nr::dict::append_value(*rate, reinterpret_cast<const unsigned char *>(bytes.data()), 4,
                                               nr::dict::Form::Text, text));
            if (text != FixedByPrintf(raw)) {
                ADD_FAILURE() << "unsigned " << raw << ": " << text << " but printf gives " << FixedByPrintf(raw);
                ++mismatches;
            }
            const std::string record = BE32(0x200) + bytes + BE32(30);
            std::string json;
            ASSERT_TRUE(nr::dict::append_value(*temporal, reinterpret_cast<const unsigned char *>(record.data()), 12,
                                               nr::dict::Form::Json, json));
            const int64_t sraw = static_cast<int32_t>(raw);
            const std::string want = "{\"temporal quality\": \"normal (0x200)\", \"frame rate\": " +
                                     FixedByPrintf(sraw) + ", \"key frame rate\": 30}";
            if (json != want) {
                ADD_FAILURE() << "signed " << sraw << ": " << json << " but printf gives " << want;
                ++mismatches;
            }
        }
    }
}

// The cache answers what find() answers, also for places that share a
// slot, asked twice over so that the second round reads the cache.
TEST(DictionaryFastPath, RowCacheAnswersAsFind) {
    std::vector<QTAtomType> types, parents = {0, C4("sean")};
    for (size_t i = 0; i < nr::dict::row_count(); ++i) {
        const nr::dict::Row &row = nr::dict::row_at(i);
        types.push_back(nr::dict::row_type(row));
        parents.push_back(nr::dict::row_place(row).parent);
    }
    types.push_back(C4("zzzz"));
    nr::dict::RowCache cache;
    size_t known = 0;
    for (int round = 0; round < 2; ++round) {
        for (const int32_t family : {kNRFamilyUnknown, kNRFamilySettings, kNRFamilySpriteSample,
                                     kNRFamilySpriteTrack, kNRFamilyTween, kNRFamilyEffect}) {
            for (const QTAtomType parent : parents) {
                for (const int32_t depth : {1, 2, 3}) {
                    for (const QTAtomType type : types) {
                        const NRAtomPlace place{family, parent, depth, 0, 0};
                        const nr::dict::Row *want = nr::dict::find(place, type);
                        ASSERT_EQ(want, cache.find(place, type)) << family << " " << parent << " " << depth;
                        if (want != nullptr) ++known;
                    }
                }
            }
        }
    }
    EXPECT_GT(known, nr::dict::row_count());
}

}  // namespace

namespace {

// ---- wired actions' parameters -------------------------------------------------

struct ParamCase {
    const char *parent;
    int32_t selector;
    const char *type;
    QTAtomID id;
    std::string bytes;
    const char *name;   // the row's name
    const char *value;  // NULL: not decoded
    const char *why;    // when not decoded: words of the reason
};

// A parameter is read with its action's number and its index, a tween's
// data with the tween's type: the same bytes mean different things under
// different actions, and an action, index or type without a known layout
// falls back to the generic row, which says why.
TEST(WiredActionParameters, ReadWithTheSelectorBesideThem) {
    const ParamCase cases[] = {
        {"actn", 1025, "parm", 1, BE32(0x00018000), "movie set rate: rate", "1.5", nullptr},
        {"actn", 3082, "parm", 1, BE32(0x00018000), "sprite rotate: angle", "1.5", nullptr},
        {"actn", 3080, "parm", 2, BE32(0xfffd8000), "sprite translate: y", "-2.5", nullptr},
        {"actn", 3080, "parm", 3, "\x01", "sprite translate: absolute", "true", nullptr},
        {"actn", 3080, "minv", 1, BE32(0x000a0000), "sprite translate: minimum of x", "10", nullptr},
        {"actn", 3080, "maxv", 1, BE32(0x00640000), "sprite translate: maximum of x", "100", nullptr},
        {"actn", 1027, "parm", 1, BE32(600), "movie go to time: time", "600", nullptr},
        {"actn", 1028, "parm", 1, "\x05intro", "movie go to time by name: time name", "\"intro\"", nullptr},
        {"actn", 6146, "parm", 1, std::string("http://x/\0", 10), "go to URL: URL", "\"http://x/\"", nullptr},
        {"actn", 3079, "parm", 1, BE16(3) + BE16(4), "sprite click on codec: point", "{vertical: 3, horizontal: 4}", nullptr},
        {"actn", 4096, "parm", 1, BE32(0x42b40000), "QTVR set pan angle: pan angle", "90", nullptr},
        {"actn", 6161, "parm", 1, "imdcrle appl" + BE32(0) + BE32(0), "load component: component",
         "{type: 'imdc', subtype: 'rle ', manufacturer: 'appl', flags: 0x0, flags mask: 0x0}", nullptr},
        // The layout does not fit: not guessed.
        {"actn", 1025, "parm", 1, BE16(1), "movie set rate: rate", nullptr, "2 bytes where movie set rate: rate holds 4"},
        // No such parameter, no such action, no action known: the generic row.
        {"actn", 1025, "parm", 2, BE32(1), "action parameter", nullptr,
         "no layout is known for parameter 2 of movie set rate (1025)"},
        {"actn", 1029, "maxv", 1, BE32(1), "parameter maximum", nullptr,
         "no layout is known for parameter 1 of movie go to beginning (1029)"},
        {"actn", 9999, "parm", 1, BE32(1), "action parameter", nullptr, "no layout is known for parameter 1 of action 9999"},
        {"actn", 0, "parm", 1, BE32(0x00018000), "action parameter", nullptr, "the action is not known"},
        // A tween's data: a start and an end value of the tween's type.
        {"twen", 1, "data", 1, BE16(2) + BE16(0xfffe), "tween data (short)", "{start: 2, end: -2}", nullptr},
        {"twen", 3, "data", 7, BE32(0x8000) + BE32(0x30000), "tween data (fixed)", "{start: 0.5, end: 3}", nullptr},
        {"twen", 8, "data", 1, BE16(0) + BE16(0) + BE16(0) + BE16(65535) + BE16(0) + BE16(0), "tween data (RGB colour)",
         "{start: rgb(0, 0, 0), end: rgb(65535, 0, 0)}", nullptr},
        {"twen", 1, "data", 1, BE16(2), "tween data (short)", nullptr, "2 bytes where tween data (short) holds 4"},
        {"twen", 6, "data", 1, "region", "tween data", nullptr, "no layout is known for tween data of type region (6)"},
        {"twen", 0, "data", 1, BE32(1), "tween data", nullptr, "the tween type is not known"},
        // Flags do not depend on the action.
        {"actn", 1025, "flag", 1, BE32(2), "parameter flags", "delta (0x2)", nullptr},
    };
    for (const ParamCase &c : cases) {
        const bool tween = std::string(c.parent) == "twen";
        const NRAtomPlace place{tween ? kNRFamilyTween : kNRFamilySpriteSample,
                                tb_fourcc({c.parent[0], c.parent[1], c.parent[2], c.parent[3], '\0'}), 4, c.selector,
                                c.id};
        const QTAtomType type = tb_fourcc({c.type[0], c.type[1], c.type[2], c.type[3], '\0'});
        NRLeafMeaning m{};
        ASSERT_EQ(0, nr_describe_leaf(&place, type, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &m));
        const std::string where = std::string(c.parent) + " " + std::to_string(c.selector) + " " + c.type + "[" +
                                  std::to_string(c.id) + "]";
        ASSERT_EQ(1, m.known) << where;
        EXPECT_STREQ(c.name, m.name) << where;
        EXPECT_EQ(c.value != nullptr, m.decoded != 0) << where << ": " << (m.why ? m.why : "");
        if (c.why != nullptr) {
            ASSERT_NE(nullptr, m.why) << where;
            EXPECT_NE(nullptr, std::strstr(m.why, c.why)) << where << ": " << m.why;
            // Encoding on a generic row (one whose name names no action or
            // type) says the same, with a way out.
            void *bytes = nullptr;
            int32_t size = 0;
            char *why = nullptr;
            if (std::strchr(c.name, ':') == nullptr && std::strchr(c.name, '(') == nullptr) {
                EXPECT_EQ(-1, nr_encode_leaf(&place, type, "1", &bytes, &size, &why)) << where;
                EXPECT_NE(nullptr, std::strstr(why, c.why)) << where << ": " << why;
            }
            std::free(why);
            std::free(bytes);
        }
        if (c.value != nullptr && m.decoded) {
            EXPECT_STREQ(c.value, m.value) << where;
            void *bytes = nullptr;
            int32_t size = 0;
            char *why = nullptr;
            EXPECT_EQ(0, nr_encode_leaf(&place, type, m.value, &bytes, &size, &why)) << where << (why ? why : "");
            EXPECT_EQ(c.bytes, std::string(static_cast<char *>(bytes), static_cast<size_t>(size))) << where;
            std::free(bytes);
            std::free(why);
        }
        nr_leaf_meaning_dispose(&m);
    }
}

std::string JsonText(const std::string &bytes) {
    QTAtomContainer c = FromBytes(bytes);
    std::string text;
    const NRWriter writer{AppendTo, &text};
    EXPECT_EQ(0, nr_json_write_document(c, "actions.qtac", &writer));
    DisposeHandle(c);
    return text;
}

// The container's bytes from JSON, or "" with *error.
std::string FromJson(const std::string &text, std::string *error) {
    QTAtomContainer c = nullptr;
    char *why = nullptr;
    const int status = nr_json_read(text.data(), text.size(), &c, &why);
    *error = why != nullptr ? why : "";
    std::free(why);
    const std::string bytes = status == 0 ? Bytes(c) : "";
    if (c != nullptr) DisposeHandle(c);
    return bytes;
}

// Replaces the one occurrence of `from` in `text`.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    EXPECT_EQ(std::string::npos, text.find(from, at + 1)) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A sprite's click with two actions: the first gives its parameter before
// its 'whic', the second after.
std::string ClickActions() {
    return Container({Parent(
        "sprt", 1,
        {Parent("evnt", static_cast<int32_t>(C4("clik")),
                {Parent("actn", 1, {Atom("parm", 1, BE32(0x00018000)), Atom("whic", 1, BE32(1025))}),
                 Parent("actn", 2,
                        {Atom("whic", 1, BE32(3080)), Atom("parm", 1, BE32(0x000a0000)),
                         Atom("parm", 2, BE32(0xfffd8000)), Atom("parm", 3, "\x01")})})})});
}

// Names stand for types in paths, at their place: the short name of what
// the dictionary knows under that parent, in any case, wherever a path is
// read; an unknown name is refused with the names known there.
TEST(NamesInPaths, StandForTheirTypes) {
    const std::string sprite = Real("montemedia_sprite_sample_1.qtac");
    const std::string video = std::string(TESSIK_SOURCE_DIR) + "/examples/video_settings.st";
    const std::string movie = Real("montemedia_QuickTimeLogo-Sprites.MOV");
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } runs[] = {
        {{"--get=sprt[3]/layer", "--as=value", sprite}, "0\n", 0},
        {{"--get=sprt[3]/Image Index", "--as=value", sprite}, "3\n", 0},
        {{"--get=sprt[3]/visible", "--as=value", sprite}, "hidden (0)\n", 0},
        {{"--get=sprt[1]/matrix", "--as=value", sprite}, "identity\n", 0},
        {{"--get=vide/temporal settings", "--as=value", video},
         "{temporal quality: normal (0x200), frame rate: 29.97, key frame rate: 30}\n", 0},
        {{"--get=isiz/width", "--as=int", video}, "1920\n", 0},
        {{"--movie", "--container=track=1,sample=2", "--get=sprt[3]/matrix", "--as=value", movie},
         "translate(51, 30)\n", 0},
        // A name is no type: where nothing is called so, nothing is found.
        {{"--get=sprt[3]/colour", sprite}, "", 1},
    };
    for (const auto &r : runs) {
        const ToolRun run = RunTessik(r.args);
        EXPECT_EQ(r.out, run.out) << r.args[0];
        EXPECT_EQ(r.status, run.status) << r.args[0];
    }
    const ToolRunWithErrors unknown = RunTessikWithErrors({"--get=sprt[3]/colour", sprite});
    EXPECT_NE(std::string::npos, unknown.err.find("bad path: character 13 ('u'): a type has exactly four bytes; nor is "
                                                  "'colour' a name of an atom here: matrix (0x00000001), visible "
                                                  "(0x00000004), layer (0x00000005)"))
        << unknown.err;
    // --set and --remove take names too; the edit lands on the numbered leaf.
    const std::string copy = WriteFile("named.qtac", ReadFile(sprite));
    ASSERT_EQ(0, RunTessik({"--set=sprt[3]/layer=value:7", "--remove=sprt[3]/visible", copy}).status);
    EXPECT_EQ("7\n", RunTessik({"--get=sprt[3]/0x00000005", "--as=value", copy}).out);
    EXPECT_EQ(1, RunTessik({"--get=sprt[3]/0x00000004", copy}).status);
    // The library call reads names only with a container to place them in.
    NRAtomPath path{};
    char *why = nullptr;
    EXPECT_EQ(-1, nr_path_parse_in(nullptr, kNRFamilyUnknown, "sprt[3]/layer", &path, &why));
    std::free(why);
}

// A record edited by some of its fields keeps the others' bytes: through
// the library call, --set and a JSON value beside its data. Only a leaf of
// one whole record can lend them; a field the record lacks is refused.
TEST(PartialRecords, KeepTheFieldsNotNamed) {
    const std::string tprl = BE32(0x200) + BE32(25 << 16) + BE32(24);  // normal, 25 frames/s, key every 24
    const std::string fields = "temporal settings has temporal quality, frame rate, key frame rate";
    struct Case {
        const char *value;
        std::string old;
        bool has_old;
        const char *bytes_hex;  // NULL: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"{key frame rate: 50}", tprl, true, "000002000019000000000032", ""},
        {"{frame rate: 29.97, temporal quality: high}", tprl, true, "00000300001df85200000018", ""},
        {"{}", tprl, true, "000002000019000000000018", ""},
        {"{speed: 2}", tprl, true, nullptr, "speed: no such field; " + fields},
        {"{key frame rate: 50}", tprl.substr(0, 11), true, nullptr,
         "the field 'temporal quality' is missing; " + fields +
             " (the leaf's 11 bytes are not one whole temporal settings to keep it from)"},
        {"{key frame rate: 50}", "", false, nullptr, "the field 'temporal quality' is missing; " + fields},
    };
    const NRAtomPlace place{kNRFamilySettings, C4("vide"), 2, 0, 1};
    for (const Case &c : cases) {
        void *bytes = nullptr;
        int32_t size = 0;
        char *why = nullptr;
        const int r = nr_encode_leaf_over(&place, C4("tprl"), c.value, c.has_old ? c.old.data() : nullptr,
                                          static_cast<int32_t>(c.old.size()), &bytes, &size, &why);
        if (c.bytes_hex != nullptr) {
            EXPECT_EQ(0, r) << c.value << ": " << (why ? why : "");
            EXPECT_EQ(c.bytes_hex, Hex(bytes, size)) << c.value;
        } else {
            EXPECT_EQ(-1, r) << c.value;
            EXPECT_EQ(c.error, why != nullptr ? why : "") << c.value;
        }
        std::free(bytes);
        std::free(why);
    }

    // --set on the real export settings, and --get of the result.
    const std::string file = WriteFile("partial.qtac", ReadFile(Real(kExport)));
    ASSERT_EQ(0, RunTessik({"--set=vide/tprl=value:{key frame rate: 50, frame rate: 25}", file}).status);
    EXPECT_EQ("{temporal quality: normal (0x200), frame rate: 25, key frame rate: 50}\n",
              RunTessik({"--get=vide/tprl", "--as=value", file}).out);
    const ToolRunWithErrors refused = RunTessikWithErrors({"--set=vide/tprl=value:{speed: 2}", file});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("speed: no such field; " + fields)) << refused.err;

    // JSON: a value of some fields beside the data edits the data; without
    // the data, the other fields are missing.
    const std::string original = ReadFile(Real(kExport));
    const std::string json = JsonText(original);
    const std::string full = "\"value\": {\"temporal quality\": \"normal (0x200)\", \"frame rate\": 0, \"key frame rate\": 24}";
    std::string error;
    const std::string edited = FromJson(Replaced(json, full, "\"value\": {\"key frame rate\": 50}"), &error);
    ASSERT_EQ(original.size(), edited.size()) << error;
    const size_t at = original.find("tprl") + 16;  // past the type, ID and counts
    EXPECT_EQ(original.substr(0, at + 8) + BE32(50) + original.substr(at + 12), edited);
    EXPECT_EQ("", FromJson(Replaced(Replaced(json, full, "\"value\": {\"key frame rate\": 50}"),
                                    "\"data\": \"000002000000000000000018\", ", ""),
                           &error));
    EXPECT_NE(std::string::npos, error.find("the field 'temporal quality' is missing")) << error;
}

// Every way in and out finds the action, wherever 'whic' stands among the
// parameters: JSON out and back, JSON given values, paths, --explain,
// --get and --set by value, --diff.
TEST(WiredActionParameters, EveryWayFindsTheAction) {
    const std::string bytes = ClickActions();
    const std::string json = JsonText(bytes);
    for (const char *want : {"\"name\": \"movie set rate: rate\", \"value\": 1.5",
                             "\"name\": \"sprite translate: x\", \"value\": 10",
                             "\"name\": \"sprite translate: y\", \"value\": -2.5",
                             "\"name\": \"sprite translate: absolute\", \"value\": true"})
        EXPECT_NE(std::string::npos, json.find(want)) << want << "\n" << json;
    std::string error;
    EXPECT_EQ(bytes, FromJson(json, &error)) << error;

    // Values instead of data: after 'whic' they are encoded; before it they
    // are checked against their data once the action is known, and without
    // data they cannot be read.
    const std::string translate_data = "\"data\": \"fffd8000\", ";
    EXPECT_EQ(bytes, FromJson(Replaced(json, translate_data, ""), &error)) << error;
    EXPECT_EQ(bytes, FromJson(Replaced(json, "\"value\": -2.5", "\"value\": \"-2.5\""), &error)) << error;
    EXPECT_EQ("", FromJson(Replaced(json, "\"value\": 1.5", "\"value\": 2"), &error));
    EXPECT_NE(std::string::npos, error.find("/root/children/0/children/0/children/0/children/0/value: the value "
                                            "disagrees with data"))
        << error;
    EXPECT_EQ("", FromJson(Replaced(json, "\"data\": \"00018000\", ", ""), &error));
    EXPECT_NE(std::string::npos, error.find("/root/children/0/children/0/children/0/children/0/value: this value is "
                                            "read with the 'whic' beside it, which does not come before it"))
        << error;
    EXPECT_EQ("", FromJson(Replaced(json, "\"value\": -2.5", "\"value\": 40000"), &error));
    EXPECT_NE(std::string::npos, error.find("/children/2/value: 40000 is out of range")) << error;

    // A tween's data, before its type: out, back, and by path.
    const std::string tween =
        Container({Parent("twen", 1, {Atom("data", 1, BE32(0x8000) + BE32(0x30000)), Atom("twnt", 1, BE32(3))})});
    const std::string tween_json = JsonText(tween);
    EXPECT_NE(std::string::npos,
              tween_json.find("\"name\": \"tween data (fixed)\", \"value\": {\"start\": 0.5, \"end\": 3}"))
        << tween_json;
    EXPECT_EQ(tween, FromJson(tween_json, &error)) << error;
    EXPECT_EQ("{start: 0.5, end: 3}\n",
              RunTessik({"--get=twen/data", "--as=value", WriteFile("tween.qtac", tween)}).out);

    const std::string file = WriteFile("click-actions.qtac", bytes);
    const std::string rate = "sprt/evnt[1668049259]/actn[1]/parm";
    const std::string absolute = "sprt/evnt[1668049259]/actn[2]/parm[3]";
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } runs[] = {
        {{"--get=" + rate, "--as=value", file}, "1.5\n", 0},
        {{"--get=" + absolute, "--as=value", file}, "true\n", 0},
        {{"--explain", file}, "....parm[1] movie set rate: rate = 1.5 (4 bytes)\n", 0},
        {{"--set=" + rate + "=value:0.5", "--set=" + absolute + "=value:false", "--output=" + file + ".new", file}, "", 0},
        {{"--get=" + rate, file + ".new"}, "00008000\n", 0},
        {{"--diff=" + file, file + ".new"},
         "~ sprt/evnt/actn[1]/parm: 1.5 -> 0.5\n~ sprt/evnt/actn[2]/parm[3]: true -> false\n", 1},
    };
    for (const auto &r : runs) {
        const ToolRun run = RunTessik(r.args);
        if (r.args[0] == "--explain")
            EXPECT_NE(std::string::npos, run.out.find(r.out)) << run.out;
        else
            EXPECT_EQ(r.out, run.out) << r.args[0];
        EXPECT_EQ(r.status, run.status) << r.args[0];
    }
}

// The selector is read from the bytes of a container that may be damaged:
// a 'whic' or 'twnt' that is not four bytes, a child that passes its
// parent's end, or an atom that is neither an action nor a tween give none.
TEST(WiredActionParameters, ActionOfDamagedOrOtherAtoms) {
    const struct {
        const char *name;
        std::string actn;
        int32_t action;
    } cases[] = {
        {"whic last", Parent("actn", 1, {Atom("parm", 1, "x"), Atom("whic", 1, BE32(3073))}), 3073},
        {"whic of two bytes", Parent("actn", 1, {Atom("whic", 1, BE16(7))}), 0},
        {"whic of another ID", Parent("actn", 1, {Atom("whic", 2, BE32(3073))}), 0},
        {"child past the end", Parent("actn", 1, {Atom("parm", 1, "x", 0, 4000), Atom("whic", 1, BE32(3073))}), 0},
        // An action that claims more than the block holds keeps the children that lie in it.
        {"action past the block", Atom("actn", 1, Atom("whic", 1, BE32(3073)), 1, 4000), 3073},
        {"action smaller than its header", Atom("actn", 1, Atom("whic", 1, BE32(3073)), 1, 19), 0},
        {"not an action", Parent("evnt", 1, {Atom("whic", 1, BE32(3073))}), 0},
        {"tween type after its data", Parent("twen", 1, {Atom("data", 1, BE32(1)), Atom("twnt", 5, BE32(3))}), 3},
        {"tween type of five bytes", Parent("twen", 1, {Atom("twnt", 1, "12345")}), 0},
    };
    for (const auto &c : cases) {
        QTAtomContainer container = FromBytes(Container({c.actn}));
        const QTAtom root = 12;
        const QTAtom first = root + 20;
        EXPECT_EQ(c.action, nr_layout_selector(container, first)) << c.name;
        EXPECT_EQ(0, nr_layout_selector(container, 1 << 20)) << c.name;
        DisposeHandle(container);
    }
    EXPECT_EQ(0, nr_layout_selector(nullptr, 0));
}

// The command line: --as=value, the new kinds of --set, and --diff by value.
TEST(DictionaryCli, GetSetAndDiffByValue) {
    const std::string file = TempDir() + "/dictionary-export.st";
    WriteFile("dictionary-export.st", ReadFile(Real(kExport)));
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } runs[] = {
        {{"--get=vide/tprl", "--as=value", file}, "{temporal quality: normal (0x200), frame rate: 0, key frame rate: 24}\n", 0},
        {{"--get=vide/mpso", "--as=value", file}, "", 1},
        {{"--set=vide/tprl=value:{temporal quality: high, frame rate: 29.97, key frame rate: 30}",
          "--set=soun/ssrt=ufixed:44100", "--set=envi=bool:false", "--set=name=pstring:web", "--set=isiz/iwdt=fixed:1.5",
          file},
         "", 0},
        {{"--get=vide/tprl", file}, "00000300001df8520000001e\n", 0},
        {{"--get=name", file}, "03776562\n", 0},
        {{"--get=isiz/iwdt", file}, "00018000\n", 0},
        {{"--set=save/ssty=value:99999", file}, "", 1},
        {{"--set=soun/ssrt=ufixed:-1", file}, "", 1},
        {{"--diff=" + Real(kExport), file},
         "~ vide/tprl: {temporal quality: normal (0x200), frame rate: 0, key frame rate: 24} -> {temporal quality: "
         "high (0x300), frame rate: 29.97, key frame rate: 30}\n~ isiz/iwdt: 0 -> 98304\n~ soun/ssrt: 22050 -> "
         "44100\n~ envi: true -> false\n+ name\n",
         1},
    };
    for (const auto &r : runs) {
        const ToolRun run = RunTessik(r.args);
        EXPECT_EQ(r.out, run.out) << r.args[0];
        EXPECT_EQ(r.status, run.status) << r.args[0];
    }
}

// --explain: the tree with names and values beside the bytes. Each run
// names lines that must appear whole; a damaged file still gets its tree.
TEST(DictionaryCli, ExplainShowsNamesValuesAndDamage) {
    const std::string unknown = WriteFile(
        "explain-unknown.st", Container({Atom("zzzz", 1, "abc"), Parent("vide", 1, {Atom("sptl", 1, "\x01\x02\x03")})}));
    const std::string sptl = "rle " + BE32(0) + BE16(32) + BE32(0x300);
    const std::string damaged = WriteFile(
        "explain-damaged.st", Container({Parent("vide", 1, {Atom("sptl", 1, sptl)}), Atom("bad ", 1, "x", 0, 999)}));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int status;
    } runs[] = {
        {{"--explain", Real(kExport)},
         {"file " + Real(kExport) + " (settings)",
          "sean[1] (6 children)",
          "..sptl[1] spatial settings = codec type: 'rle ' (Animation), codec: 0x0, depth: 32 bits per pixel, spatial "
          "quality: high (0x300) (14 bytes)",
          "    72 6c 65 20 00 00 00 00 00 20 00 00 03 00",
          "..ssrt[1] sample rate = 22050 Hz (4 bytes)",
          "    56 22 00 00",
          // Units in words: a data rate of 0 is no limit, one channel is mono.
          "..drat[1] data rate settings = data rate: no limit, frame duration: 0 ms, min spatial quality: min (0x0), "
          "min temporal quality: min (0x0) (16 bytes)",
          "..tprl[1] temporal settings = temporal quality: normal (0x200), frame rate: 0 frames per second, key frame "
          "rate: 24 frames (12 bytes)",
          "..sscc[1] channel count = 1 channel (mono) (2 bytes)"},
         0},
        {{"--explain", unknown},
         {".zzzz[1] not in the dictionary (3 bytes)", "   61 62 63",
          "..sptl[1] spatial settings: not decoded, 3 bytes where spatial settings holds 14 (3 bytes)"},
         0},
        {{"--explain", damaged},
         {"file " + damaged + " (settings)", "sean[1] (2 children)",
          "..sptl[1] spatial settings = codec type: 'rle ' (Animation), codec: 0x0, depth: 32 bits per pixel, spatial "
          "quality: high (0x300) (14 bytes)",
          "!! damage at byte 86: child 2 of 2 of atom 'sean'[1] claims 999 bytes, but its parent has 21 left"},
         1},
        {{"--movie", "--explain", Real("montemedia_QuickTimeLogo-Sprites.MOV")},
         {"container 1: moov/trak/mdia/minf/code (sprite track properties)",
          "container 2: sample 1 (sprite sample)",
          "..0x00000001[1] matrix = translate(57, 2) (36 bytes)",
          "..0x00000005[1] layer (lower is in front) = -1 (2 bytes)"},
         0},
    };
    for (const auto &r : runs) {
        const ToolRun run = RunTessik(r.args);
        const std::string out = "\n" + run.out;
        for (const std::string &line : r.lines)
            EXPECT_NE(std::string::npos, out.find("\n" + line + "\n")) << r.args.back() << " lacks: " << line << "\n" << out;
        EXPECT_EQ(r.status, run.status) << r.args.back();
        EXPECT_EQ(r.status != 0, out.find("\n!! damage at byte ") != std::string::npos) << out;
    }
}

// The values form: every leaf whose value reads back to its bytes goes
// without data, the rest keep it, and the document reads back byte for
// byte; a value edited in it (as jq would) reads as the edited bytes.
TEST(ValuesJson, ReadsBackByteForByteAndTakesEditedValues) {
    std::vector<std::string> files;
    for (const char *name : {kExport, "montemedia_sprite_sample_1.qtac", "montemedia_sprite_track_properties.qtac"})
        files.push_back(Real(name));
    files.push_back(std::string(TESSIK_SOURCE_DIR) + "/examples/video_settings.st");
    files.push_back(WriteFile("actions.qtac", ClickActions()));
    for (const std::string &file : files) {
        const ToolRun values = RunTessik({"--json", "--values", file});
        ASSERT_EQ(0, values.status) << file;
        const std::string doc = WriteFile("values.json", values.out);
        const std::string back = TempDir() + "/values-back.qtac";
        ASSERT_EQ(0, RunTessik({doc, "--output=" + back}).status) << file;
        EXPECT_TRUE(ReadFile(file) == ReadFile(back)) << file;
        // In settings (no images, no actions), a leaf with a value has no data.
        if (file.find("settings") == std::string::npos) continue;
        std::istringstream lines(values.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"value\": ") != std::string::npos && line.find("\"value\": null") == std::string::npos) {
                EXPECT_EQ(std::string::npos, line.find("\"data\"")) << line;
            }
        }
    }

    // A parameter before its action's 'whic' keeps its data (the reader
    // needs the number first); one after it goes as its value alone.
    const std::string actions = RunTessik({"--json", "--values", files.back()}).out;
    EXPECT_NE(std::string::npos,
              actions.find("\"type\": \"parm\", \"id\": 1, \"data\": \"00018000\", \"name\": \"movie set rate: rate\""))
        << actions;
    EXPECT_NE(std::string::npos,
              actions.find("\"type\": \"parm\", \"id\": 2, \"name\": \"sprite translate: y\", \"value\": -2.5"))
        << actions;

    // Edited as a person or jq would: the frame rate of the export settings.
    const std::string edited =
        Replaced(RunTessik({"--json", "--values", Real(kExport)}).out, "\"frame rate\": 0,", "\"frame rate\": 25,");
    const std::string out = TempDir() + "/edited.qtac";
    ASSERT_EQ(0, RunTessik({WriteFile("edited.json", edited), "--output=" + out}).status);
    EXPECT_EQ("{temporal quality: normal (0x200), frame rate: 25, key frame rate: 24}\n",
              RunTessik({"--get=vide/tprl", "--as=value", out}).out);
    std::string expected = ReadFile(Real(kExport));
    const std::string old_rate = std::string("\0\0\0\0", 4), new_rate = BE32(25 << 16);
    const size_t tprl = 86 + 20 + 4;  // the frame rate after the temporal quality
    ASSERT_EQ(old_rate, expected.substr(tprl, 4));
    expected.replace(tprl, 4, new_rate);
    EXPECT_TRUE(expected == ReadFile(out));
}

}  // namespace
