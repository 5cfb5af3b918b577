// What the library tells apart and reads for the movie side of the tool:
// the kind of a file's bytes (settings, JSON, movie, other), a sample's
// time from the time-to-sample table with the media's duration, the SHA-256
// of extracted files and the manifest that lists them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "movie_builder.h"
#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;
using namespace moviebuilder;

namespace {

// One row of the byte-kind table: a case name for the test's name, the bytes handed to
// nr_document_kind, and the kind constant it must return.
struct KindCase {
    const char *name;
    std::string bytes;
    int kind;
};

// Lets gtest print only the case name for a failing parameter, not the raw bytes, which may hold
// zero bytes or run to many bytes.
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class Kind : public testing::TestWithParam<KindCase> {};

TEST_P(Kind, OfTheBytes) {
    const KindCase &c = GetParam();
    // The length goes in as int64_t, so each case's std::string size is cast; embedded zero bytes
    // in the cases count toward it.
    EXPECT_EQ(c.kind, nr_document_kind(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
}

// A minimal settings container with one 'name' atom; the cases below extend, cut or rewrite it.
const std::string kSettings = Container({Atom("name", 1, "x")});
// A 'moov' box holding an 'mvhd' with 100 zero bytes of payload, enough for a movie header; cases
// put it alone or after other top-level boxes.
const std::string kMoov = Box("moov", Box("mvhd", std::string(100, '\0')));

// A sound container whose reserved header bytes read as a 'moov' atom's
// header: the container wins.
std::string SettingsThatLookLikeAMovie() {
    std::string c = kSettings;
    // The first 8 bytes become a big-endian size equal to the whole container followed by 'moov',
    // so a box scan would see one 'moov' spanning exactly the file.
    c.replace(0, 8, BE32(static_cast<uint32_t>(c.size())) + "moov");
    return c;
}

// Each case is named by its name field through the lambda at the end, so a failure reports, for
// example, Table/Kind.OfTheBytes/moovCutShort.
INSTANTIATE_TEST_SUITE_P(
    Table, Kind,
    testing::Values(
        KindCase{"settings", kSettings, kNRKindSettings},
        KindCase{"settingsWithBytesAfterTheRoot", kSettings + "tail", kNRKindSettings},
        KindCase{"settingsHeaderReadsAsMoov", SettingsThatLookLikeAMovie(), kNRKindSettings},
        KindCase{"json", "  {\"root\": {}}", kNRKindJSON},
        KindCase{"moovOnly", kMoov, kNRKindMovie},
        KindCase{"ftypFirst", Box("ftyp", "qt  " + BE32(0)) + Box("mdat", "x"), kNRKindMovie},
        KindCase{"mdatThenMoov", Box("mdat", "abc") + Box("free", "") + kMoov, kNRKindMovie},
        KindCase{"moovCutShort", kMoov.substr(0, 50), kNRKindMovie},
        KindCase{"wideSize64ThenMoov", Box("wide", "") + BE32(1) + "mdat" + BE64(20) + "abcd" + kMoov, kNRKindMovie},
        KindCase{"moovRunsToTheEnd", BE32(0) + "moov" + std::string(30, '\0'), kNRKindMovie},
        KindCase{"freeWithoutMoov", Box("free", "abc") + Box("skip", ""), kNRKindOther},
        KindCase{"unknownFirstType", Box("abcd", "") + kMoov, kNRKindOther},
        KindCase{"unprintableTypeBeforeMoov", Box("free", "") + Box(std::string("\0\0\0\1", 4), "") + kMoov, kNRKindOther},
        KindCase{"sizeBelowTheHeader", BE32(4) + "moov", kNRKindOther},
        KindCase{"size64BelowItsHeader", BE32(1) + "moov" + BE64(15), kNRKindOther},
        KindCase{"damagedSettings", kSettings.substr(0, kSettings.size() - 1), kNRKindOther},
        KindCase{"empty", "", kNRKindOther},
        KindCase{"shortText", "moov", kNRKindOther}),
    [](const testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

// Checks real files from the directory named by TESSIK_REAL_DIR, and that a null buffer with a
// nonzero length gives Other.
TEST(Kind, RealFiles) {
    const std::string real = std::string(TESSIK_REAL_DIR) + "/";
    const std::string movie = ReadFile(real + "montemedia_QuickTimeLogo-Sprites.MOV");
    const std::string settings = ReadFile(real + "montemedia_sprite_sample_2.qtac");
    EXPECT_EQ(kNRKindMovie, nr_document_kind(movie.data(), static_cast<int64_t>(movie.size())));
    EXPECT_EQ(kNRKindSettings, nr_document_kind(settings.data(), static_cast<int64_t>(settings.size())));
    EXPECT_EQ(kNRKindOther, nr_document_kind(nullptr, 10));
}

// ---- sample times ----------------------------------------------------------

struct Walked {
    // Stays null if opening fails; the open's result is only checked with EXPECT, so the test goes
    // on.
    NRMovieWalk walk = nullptr;
    explicit Walked(const std::string &bytes) {
        // The counter gives each Walked its own file name, so several walks in one test, or in a
        // loop, never write over each other's file.
        static int n = 0;
        const std::string path = WriteFile("times-" + std::to_string(++n) + ".mov", bytes);
        EXPECT_EQ(0, nr_movie_walk_open_quiet(path.c_str(), &walk, nullptr));
    }
    ~Walked() { nr_movie_walk_dispose(walk); }
};

// Each stts pair is a sample count and a per-sample duration; the track has three samples whatever
// the table says, so tables that cover fewer than three can be tested.
TrackSpec Timed(std::vector<std::pair<uint32_t, uint32_t>> stts, uint64_t duration) {
    const std::string c = Container({Atom("sprt", 1, "abcd")});
    TrackSpec t = Track("sprt", {c, c, c}, {3});
    t.stts = std::move(stts);
    t.duration = duration;
    return t;
}

TEST(SampleTime, FromTheTimeToSampleTable) {
    // With {1, 40} and {2, 80}, sample 1 starts at 0 and lasts 40, and samples 2 and 3 last 80
    // each and start at 40 and 120; 40 + 80 + 80 makes the media duration of 200.
    Walked w(MovieBytes({Timed({{1, 40}, {2, 80}}, 200)}));
    NRMovieTrackInfo t;
    ASSERT_EQ(0, nr_movie_walk_track(w.walk, 1, &t));
    EXPECT_EQ(600, t.mediaTimeScale);
    EXPECT_EQ(200u, t.mediaDuration);
    // The damage text is printed on failure to show why the track was marked damaged.
    EXPECT_EQ(noErr, t.damage.status) << t.damage.text;
    const int64_t want[][2] = {{0, 40}, {40, 80}, {120, 80}};
    // In order, then backwards: the table's cursor starts again.
    for (const uint32_t n : {1u, 2u, 3u, 3u, 1u, 2u}) {
        int64_t time = -1;
        int64_t duration = -1;
        ASSERT_EQ(0, nr_movie_walk_sample_time(w.walk, 1, n, &time, &duration)) << n;
        EXPECT_EQ(want[n - 1][0], time) << n;
        EXPECT_EQ(want[n - 1][1], duration) << n;
    }
    // Samples are numbered from 1 up to the track's count, so 4 and 0 are refused, as are a
    // missing track 2 and a null walk; null out-pointers are accepted.
    EXPECT_EQ(paramErr, nr_movie_walk_sample_time(w.walk, 1, 4, nullptr, nullptr));
    EXPECT_EQ(paramErr, nr_movie_walk_sample_time(w.walk, 1, 0, nullptr, nullptr));
    EXPECT_EQ(paramErr, nr_movie_walk_sample_time(w.walk, 2, 1, nullptr, nullptr));
    EXPECT_EQ(paramErr, nr_movie_walk_sample_time(nullptr, 1, 1, nullptr, nullptr));
}

TEST(SampleTime, NoTimeWhereTheTableEnds) {
    Walked none(MovieBytes({Timed({}, 0)}));
    // An empty table gives invalidMovie, not paramErr: the sample exists, but no time is recorded
    // for it.
    EXPECT_EQ(invalidMovie, nr_movie_walk_sample_time(none.walk, 1, 1, nullptr, nullptr));
    Walked short_table(MovieBytes({Timed({{2, 10}}, 20)}));
    int64_t time = 0;
    // {2, 10} covers samples 1 and 2, so sample 2 starts at 10; sample 3 lies past the table's end
    // and gets invalidMovie.
    EXPECT_EQ(0, nr_movie_walk_sample_time(short_table.walk, 1, 2, &time, nullptr));
    EXPECT_EQ(10, time);
    EXPECT_EQ(invalidMovie, nr_movie_walk_sample_time(short_table.walk, 1, 3, nullptr, nullptr));
}

// A table that claims more entries than its atom holds is cut to what it
// holds, and the track says so.
TEST(SampleTime, TableLongerThanItsAtomIsCut) {
    std::string m = MovieBytes({Timed({{1, 40}, {2, 80}}, 200)});
    const size_t stts = m.find("stts");
    // After the 4-byte type come 4 bytes of version and flags, so type + 8 is the entry count; it
    // is raised to 3 while the atom holds only 2 entries.
    m.replace(stts + 8, 4, BE32(3));
    Walked w(m);
    NRMovieTrackInfo t;
    ASSERT_EQ(0, nr_movie_walk_track(w.walk, 1, &t));
    EXPECT_EQ(invalidMovie, t.damage.status);
    EXPECT_STREQ("'stts' of track 1 holds 3 entries but has room for 2", t.damage.text);
    int64_t time = 0;
    // Sample 3 is still timed from the two entries kept: 40 + 80 = 120.
    EXPECT_EQ(0, nr_movie_walk_sample_time(w.walk, 1, 3, &time, nullptr));
    EXPECT_EQ(120, time);
}

TEST(SampleTime, MediaHeaderVersionOneHasA64BitDuration) {
    // 2^40 does not fit in 32 bits, so the duration only survives if the version 1 media header is
    // read with its 64-bit field.
    TrackSpec t = Timed({{3, 1}}, 1ull << 40);
    t.mdhd64 = true;
    Walked w(MovieBytes({t}));
    NRMovieTrackInfo info;
    ASSERT_EQ(0, nr_movie_walk_track(w.walk, 1, &info));
    EXPECT_EQ(600, info.mediaTimeScale);
    EXPECT_EQ(1ull << 40, info.mediaDuration);
}

// The movie's own time scale (a movie action's times are in it), from the
// movie header of either version; none from a header too short for it or
// one outside the movie atom.
TEST(MovieTime, ScaleFromTheMovieHeader) {
    const std::string m = MovieBytes({Timed({{3, 1}}, 3)});
    // In a version 0 header the time scale sits 16 bytes past the type's offset: 4 for the type, 4
    // for version and flags, and 8 for the two 4-byte dates.
    const size_t at = m.find("mvhd") + 4 + 4 + 8;  // past the type, the version and the two dates
    struct Case {
        std::string bytes;
        TimeScale want;
    } cases[] = {
        {m, 600},
        {std::string(m).replace(at, 4, BE32(30)), 30},
        // Version 1: 8-byte dates, the scale 8 bytes further on.
        {std::string(m).replace(at - 12, 1, "\x01").replace(at + 8, 4, BE32(44100)), 44100},
        // The header cut to its dates: 0, not bytes beyond it.
        {std::string(m).replace(m.find("mvhd") - 4, 4, BE32(8 + 4 + 8)), 0},
        // A movie header of a track is not the movie's.
        {std::string(m).replace(m.find("mvhd"), 4, "mvhx").replace(m.find("mdhd"), 4, "mvhd"), 0},
    };
    for (const Case &c : cases) {
        Walked w(c.bytes);
        // &c - cases is the index of the failing case.
        EXPECT_EQ(c.want, nr_movie_walk_time_scale(w.walk)) << &c - cases;
    }
    EXPECT_EQ(0, nr_movie_walk_time_scale(nullptr));
}

// ---- digests and the manifest -------------------------------------------

TEST(Sha256, KnownDigests) {
    const struct {
        std::string bytes;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto &c : cases) {
        char *digest = nr_sha256_hex(c.bytes.data(), c.bytes.size());
        ASSERT_NE(nullptr, digest);
        EXPECT_STREQ(c.digest, digest) << c.bytes.size() << " bytes";
        // The digest string is returned in memory the caller frees with std::free.
        std::free(digest);
    }
    // A null buffer with a nonzero length gives no digest.
    EXPECT_EQ(nullptr, nr_sha256_hex(nullptr, 1));
}

struct ManifestCase {
    const char *name;
    std::string text;
    // 0 for a readable manifest, -1 for content that is not a valid manifest, and -2 for a refusal
    // on limits (nesting depth, size).
    int status;
    std::vector<std::string> files;
    const char *reason;
};

void PrintTo(const ManifestCase &c, std::ostream *os) { *os << c.name; }

class Manifest : public testing::TestWithParam<ManifestCase> {};

TEST_P(Manifest, FilesOrReason) {
    const ManifestCase &c = GetParam();
    NRManifestFile *files = nullptr;
    int32_t count = -1;
    char *reason = nullptr;
    EXPECT_EQ(c.status, nr_manifest_files(c.text.data(), c.text.size(), &files, &count, &reason));
    std::vector<std::string> names;
    // This relies on count being 0 or less after a failure, because otherwise it would read from
    // files.
    for (int32_t i = 0; i < count; ++i) names.push_back(files[i].name);
    EXPECT_EQ(c.files, names);
    EXPECT_STREQ(c.reason, reason);
    // Called even on failure, with whatever files and count were set.
    nr_manifest_files_dispose(files, count);
    std::free(reason);
}

// 64 'a' characters meet the rule of 64 lowercase hex digits.
const std::string kDigest(64, 'a');

// Nesting byte offsets count from 0. In nestedPastTheLimit the 19-byte prefix puts the 4096th '['
// at 19 + 4095 = 4114, which is level 4097 counting the outer object. In filesNested100000Deep the
// 10-byte prefix gives 10 + 4095 = 4105.
INSTANTIATE_TEST_SUITE_P(
    Table, Manifest,
    testing::Values(
        ManifestCase{"two", "{\"movie\": \"m\", \"files\": [{\"file\": \"a.qtac\", \"sha256\": \"" + kDigest +
                                "\", \"sample\": null}, {\"file\": \"b\", \"sha256\": \"" + kDigest + "\"}]}",
                     0, {"a.qtac", "b"}, nullptr},
        ManifestCase{"none", "{\"files\": []}", 0, {}, nullptr},
        ManifestCase{"noFiles", "{\"movie\": \"m\"}", -1, {}, "no \"files\" array"},
        ManifestCase{"notJson", "notes", -1, {}, "not JSON: Invalid value. at byte 1"},
        ManifestCase{"parentName", "{\"files\": [{\"file\": \"..\", \"sha256\": \"" + kDigest + "\"}]}", -1, {},
                     "/files/0: needs \"file\", a name in the folder, and \"sha256\", 64 lowercase hex digits"},
        ManifestCase{"nameWithASlash", "{\"files\": [{\"file\": \"../x\", \"sha256\": \"" + kDigest + "\"}]}", -1, {},
                     "/files/0: needs \"file\", a name in the folder, and \"sha256\", 64 lowercase hex digits"},
        ManifestCase{"upperCaseDigest",
                     "{\"files\": [{\"file\": \"a\", \"sha256\": \"" + kDigest + "\"}, {\"file\": \"b\", \"sha256\": \"" +
                         std::string(64, 'A') + "\"}]}",
                     -1, {}, "/files/1: needs \"file\", a name in the folder, and \"sha256\", 64 lowercase hex digits"},
        // Nesting: to the limit (the document is the first level) it is
        // read; past it the parse stops at that bracket (100,000 levels
        // crashed the extraction), in the files array or any other member.
        ManifestCase{"nestedToTheLimit",
                     "{\"files\": [], \"x\": " + std::string(4095, '[') + std::string(4095, ']') + "}", 0, {}, nullptr},
        ManifestCase{"nestedPastTheLimit",
                     "{\"files\": [], \"x\": " + std::string(4096, '[') + std::string(4096, ']') + "}", -2, {},
                     "arrays and objects nest deeper than 4096 levels at byte 4114"},
        ManifestCase{"filesNested100000Deep",
                     "{\"files\": " + std::string(100000, '[') + std::string(100000, ']') + "}", -2, {},
                     "arrays and objects nest deeper than 4096 levels at byte 4105"},
        ManifestCase{"objectsNested100000Deep", std::string(100000, '[') + "{", -2, {},
                     "arrays and objects nest deeper than 4096 levels at byte 4096"}),
    [](const testing::TestParamInfo<ManifestCase> &info) { return std::string(info.param.name); });

// A manifest longer than any extraction writes is refused before a byte
// of it is read (the text here would be a manifest of no files).
TEST(ManifestSize, LongerThanAnyExtractionWritesIsRefusedUnread) {
    std::string text = "{\"files\": []}";
    // The padding is spaces after the JSON, so the text is still a valid empty manifest at exactly
    // the most bytes allowed.
    text.resize(static_cast<size_t>(kNRManifestMostBytes), ' ');
    NRManifestFile *files = nullptr;
    int32_t count = -1;
    char *reason = nullptr;
    EXPECT_EQ(0, nr_manifest_files(text.data(), text.size(), &files, &count, &reason));
    EXPECT_EQ(nullptr, reason);
    nr_manifest_files_dispose(files, count);
    // One more byte makes 67108865, which is refused. The expected message shows that the limit is
    // 67108864.
    text += ' ';
    EXPECT_EQ(-2, nr_manifest_files(text.data(), text.size(), &files, &count, &reason));
    EXPECT_STREQ("the manifest holds 67108865 bytes, more than an extraction writes (67108864)", reason);
    // On refusal the call sets files to null and count to 0, over what the earlier call left.
    EXPECT_EQ(nullptr, files);
    EXPECT_EQ(0, count);
    std::free(reason);
}

}  // namespace
