// The movie walk and nr_find_movie_containers: the real
// sprite movie, small movies built here (tracks, chunks, co64, empty
// samples), each kind of damage, and a sparse movie past 4 GiB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Offset of the first atom of this type (its size field) in the bytes.
size_t AtomAt(const std::string &bytes, const std::string &type) {
    const size_t at = bytes.find(type);
    EXPECT_NE(std::string::npos, at) << type;
    return at - 4;
}

std::string Patch32(std::string bytes, size_t at, uint32_t v) { return bytes.replace(at, 4, BE32(v)); }

// Three small sound containers and one that is not.
const std::string kC1 = Container({Atom("sprt", 1, "abcd")});
const std::string kC2 = Container({Parent("dflt", 1, {Atom("name", 1, "x"), Atom("imda", 2, std::string(40, 'i'))})});
const std::string kC3 = Container({});
const std::string kBroken = Container({Atom("sprt", 1, "abcd", 0, 99)});
const std::string kProperties = Container({Atom("e", 1, std::string(6, '\xff')), Atom("g", 1, BE32(0))});

TrackSpec Sprites() { return Track("sprt", {kC1, kC2, kC3}, {2, 1}); }

// What the scan found, one line per container: place, track, handler,
// offset, size, soundness; checks each container's bytes too.
struct Scan {
    NrMovieScan scan{};
    std::vector<std::string> places;
    explicit Scan(const std::string &path) {
        EXPECT_EQ(0, nr_find_movie_containers(path.c_str(), &scan));
        for (int32_t i = 0; i < scan.count; ++i) {
            char *place = nr_movie_container_place(&scan, i);
            places.push_back(place);
            std::free(place);
        }
    }
    ~Scan() { nr_dispose_movie_scan(&scan); }
    std::string Bytes(int32_t i) const {
        QTAtomContainer c = nullptr;
        EXPECT_EQ(0, nr_read_movie_container(&scan, i, &c));
        std::string out = testsupport::Bytes(c);
        DisposeHandle(c);
        return out;
    }
    NRMovieDamage Damage() const {
        NRMovieDamage d;
        nr_movie_walk_damage(scan.walk, &d);
        return d;
    }
    NRMovieTrackInfo TrackInfo(int32_t n) const {
        NRMovieTrackInfo t{};
        EXPECT_EQ(noErr, nr_movie_walk_track(scan.walk, n, &t));
        return t;
    }
};

TEST(MovieContainers, RealSpriteMovie) {
    Scan s(kReal + "montemedia_QuickTimeLogo-Sprites.MOV");
    EXPECT_EQ(noErr, s.Damage().status);
    ASSERT_EQ(2, nr_movie_walk_track_count(s.scan.walk));
    EXPECT_EQ(0x73707274u, s.TrackInfo(1).handlerType);  // 'sprt'
    EXPECT_EQ(6u, s.TrackInfo(1).sampleCount);
    EXPECT_EQ(0x74657874u, s.TrackInfo(2).handlerType);  // 'text': its samples hold none
    EXPECT_EQ(3u, s.TrackInfo(2).sampleCount);
    struct Want {
        const char *place;
        int64_t offset;
        const char *file;
    };
    const Want want[] = {{"moov/trak/mdia/minf/code", 716, "montemedia_sprite_track_properties.qtac"},
                         {"sample 1", 2416, "montemedia_sprite_sample_1.qtac"},
                         {"sample 2", 114734, "montemedia_sprite_sample_2.qtac"},
                         {"sample 3", 114948, "montemedia_sprite_sample_3.qtac"},
                         {"sample 4", 115184, "montemedia_sprite_sample_4.qtac"},
                         {"sample 5", 115420, "montemedia_sprite_sample_5.qtac"},
                         {"sample 6", 115656, "montemedia_sprite_sample_6.qtac"}};
    ASSERT_EQ(static_cast<int32_t>(std::size(want)), s.scan.count);
    for (int32_t i = 0; i < s.scan.count; ++i) {
        const NrMovieContainer &c = s.scan.containers[i];
        const std::string expected = ReadFile(kReal + want[i].file);
        EXPECT_EQ(want[i].place, s.places[i]);
        EXPECT_EQ(1, c.track);
        EXPECT_EQ(0x73707274u, c.handler_type);
        EXPECT_EQ(want[i].offset, c.offset);
        EXPECT_EQ(static_cast<int64_t>(expected.size()), c.size);
        EXPECT_EQ(1, c.sound);
        EXPECT_TRUE(s.Bytes(i) == expected) << want[i].file;
    }
}

// Small movies: what is found where, in order.
struct FoundCase {
    const char *name;
    std::vector<TrackSpec> tracks;
    std::vector<std::string> places;  // "track: place sound"
};

void PrintTo(const FoundCase &c, std::ostream *os) { *os << c.name; }

class MovieFound : public testing::TestWithParam<FoundCase> {};

TEST_P(MovieFound, EveryContainerInPlace) {
    const FoundCase &c = GetParam();
    const std::string movie = MovieBytes(c.tracks);
    Scan s(WriteFile(std::string(c.name) + ".mov", movie));
    EXPECT_EQ(noErr, s.Damage().status) << s.Damage().text;
    std::vector<std::string> got;
    for (int32_t i = 0; i < s.scan.count; ++i) {
        const NrMovieContainer &f = s.scan.containers[i];
        got.push_back(std::to_string(f.track) + ": " + s.places[i] + (f.sound ? "" : " unsound"));
        // The bytes handed back are the bytes at the offset named.
        EXPECT_EQ(movie.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size)), s.Bytes(i));
    }
    EXPECT_EQ(c.places, got);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MovieFound,
    testing::Values(
        FoundCase{"oneTrackTwoChunks", {Sprites()}, {"1: sample 1", "1: sample 2", "1: sample 3"}},
        FoundCase{"co64", {Track("sprt", {kC1, kC2, kC3, kC1}, {1, 3}, true)},
                  {"1: sample 1", "1: sample 2", "1: sample 3", "1: sample 4"}},
        // Runs of equal chunks share one sample-to-chunk entry.
        FoundCase{"sharedChunkEntries", {Track("twen", {kC1, kC2, kC3, kC1, kC2, kC3}, {2, 2, 1, 1})},
                  {"1: sample 1", "1: sample 2", "1: sample 3", "1: sample 4", "1: sample 5", "1: sample 6"}},
        FoundCase{"emptySampleSkippedNumbersKept", {Track("sprt", {kC1, "", kC2}, {3})},
                  {"1: sample 1", "1: sample 3"}},
        FoundCase{"unsoundSampleOfASpriteTrack", {Track("sprt", {kBroken, kC1}, {1, 1})},
                  {"1: sample 1 unsound", "1: sample 2"}},
        // Another handler's samples count only when they are containers.
        FoundCase{"twoTracks",
                  {Sprites(), Track("text", {"hello", kC2, kBroken, std::string(40, '\0')}, {4})},
                  {"1: sample 1", "1: sample 2", "1: sample 3", "2: sample 2"}},
        FoundCase{"trackLevelAtoms",
                  {Track("sprt", {kC1}, {1}, false, Box("code", kProperties) + Box("junk", kBroken),
                             kProperties)},
                  {"1: moov/trak/mdia/minf/code", "1: moov/trak/mdia/minf/stbl/stsd[1]", "1: sample 1"}},
        FoundCase{"noSamples", {Track("sprt", {}, {})}, {}}),
    [](const testing::TestParamInfo<FoundCase> &info) { return std::string(info.param.name); });

// Damage: what is found before it, and the damage's status and offset.
struct DamageCase {
    const char *name;
    std::string bytes;
    OSErr tree_status;   // the atom tree's damage
    OSErr track_status;  // track 1's damage
    int64_t offset;      // of whichever damage is not noErr (the track's when both are)
    std::vector<std::string> places;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedMovie : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMovie, ContainersBeforeTheDamageAndItsOffset) {
    const DamageCase &c = GetParam();
    Scan s(WriteFile(std::string(c.name) + ".mov", c.bytes));
    const NRMovieDamage tree = s.Damage();
    EXPECT_EQ(c.tree_status, tree.status) << tree.text;
    NRMovieTrackInfo t{};
    if (nr_movie_walk_track_count(s.scan.walk) > 0) t = s.TrackInfo(1);
    EXPECT_EQ(c.track_status, t.damage.status) << t.damage.text;
    EXPECT_EQ(c.offset, t.damage.status != noErr ? t.damage.offset : tree.offset);
    EXPECT_NE(0u, std::strlen(t.damage.status != noErr ? t.damage.text : tree.text));
    EXPECT_EQ(c.places, s.places);
}

const std::string kGood = MovieBytes({Sprites()});
const std::string kGood64 = MovieBytes({Track("sprt", {kC1, kC2, kC3}, {2, 1}, true)});
const size_t kStsz = AtomAt(kGood, "stsz");
const size_t kStsc = AtomAt(kGood, "stsc");
const size_t kStco = AtomAt(kGood, "stco");
const size_t kCo64 = AtomAt(kGood64, "co64");
const size_t kMdat = AtomAt(kGood, "mdat");

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedMovie,
    testing::Values(
        // stsc runs past stbl: the tree stops there, and stsz alone places no sample.
        DamageCase{"atomPastItsParent", Patch32(kGood, kStsc, 0x1000), invalidMovie, noErr,
                   static_cast<int64_t>(kStsc), {}},
        DamageCase{"atomSmallerThanItsHeader", Patch32(kGood, kStsc, 7), invalidMovie, noErr,
                   static_cast<int64_t>(kStsc), {}},
        // A cut-off download: the samples that are there can still be read.
        DamageCase{"topLevelAtomPastTheFile", Patch32(kGood, kMdat, 0x7fffffff), invalidMovie, noErr,
                   static_cast<int64_t>(kMdat), {"sample 1", "sample 2", "sample 3"}},
        DamageCase{"noMovie", Box("mdat", kC1), invalidMovie, noErr, 8 + static_cast<int64_t>(kC1.size()), {}},
        // The second chunk (sample 3) lies past the end: samples 1 and 2 stay.
        DamageCase{"chunkPastTheEnd", Patch32(kGood, kStco + 20, 0x00ffffff), noErr, chunkPastEndErr,
                   static_cast<int64_t>(kStco + 20), {"sample 1", "sample 2"}},
        DamageCase{"co64ChunkPastTheEnd", Patch32(kGood64, kCo64 + 24, 1), noErr, chunkPastEndErr,
                   static_cast<int64_t>(kCo64 + 24), {"sample 1", "sample 2"}},
        // Sample 2's size claims more than the mdat holds.
        DamageCase{"samplePastItsData", Patch32(kGood, kStsz + 24, 0x10000), noErr, samplePastDataErr,
                   static_cast<int64_t>(kStsz + 24), {"sample 1"}},
        // stsz sizes 2 samples, the chunks place 3: the first 2 stay.
        DamageCase{"tablesDisagree", Patch32(kGood, kStsz + 16, 2), noErr, sampleTablesDisagreeErr,
                   static_cast<int64_t>(kStsz), {"sample 1", "sample 2"}},
        // The second chunk claims 2 samples: more placed than sized.
        DamageCase{"chunksPlaceMore", Patch32(kGood, kStsc + 32, 2), noErr, sampleTablesDisagreeErr,
                   static_cast<int64_t>(kStsz), {"sample 1", "sample 2", "sample 3"}},
        DamageCase{"stszCountPastItsAtom", Patch32(Patch32(kGood, kStsz + 16, 1000), kStsc + 20, 999), noErr,
                   invalidMovie, static_cast<int64_t>(kStsz), {"sample 1", "sample 2", "sample 3"}},
        // The second entry is cut: the first then covers both chunks.
        DamageCase{"chunkEntriesOutOfOrder", Patch32(kGood, kStsc + 28, 1), noErr, invalidMovie,
                   static_cast<int64_t>(kStsc + 28), {"sample 1", "sample 2", "sample 3"}}),
    [](const testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// Samples asked for out of order come back right: the walk starts over.
TEST(MovieWalk, SamplesInAnyOrder) {
    const std::string movie = MovieBytes({Track("text", {"a", "bb", "ccc", "dddd", "eeeee"}, {2, 3}), Sprites()});
    NRMovieWalk walk = nullptr;
    ASSERT_EQ(noErr, nr_movie_walk_open(WriteFile("order.mov", movie).c_str(), &walk));
    for (uint32_t n : {5u, 1u, 3u, 3u, 2u, 4u}) {
        Handle h = nullptr;
        ASSERT_EQ(noErr, nr_movie_walk_read_sample(walk, 1, n, &h)) << n;
        EXPECT_EQ(std::string(n, static_cast<char>('a' + n - 1)), Bytes(h));
        DisposeHandle(h);
        // A turn through the other track in between.
        int64_t offset = 0;
        int64_t size = 0;
        EXPECT_EQ(noErr, nr_movie_walk_sample(walk, 2, 2, &offset, &size));
        EXPECT_EQ(static_cast<int64_t>(kC2.size()), size);
    }
    int64_t offset = 0;
    EXPECT_EQ(paramErr, nr_movie_walk_sample(walk, 1, 6, &offset, nullptr));
    EXPECT_EQ(paramErr, nr_movie_walk_sample(walk, 1, 0, &offset, nullptr));
    EXPECT_EQ(paramErr, nr_movie_walk_sample(walk, 3, 1, &offset, nullptr));
    EXPECT_EQ(eofErr, nr_movie_walk_read(walk, static_cast<int64_t>(movie.size()) - 2, 3, &offset));
    nr_movie_walk_dispose(walk);
}

// 64-bit and to-the-end sizes, and a container at 4 GiB + 100 of a sparse
// file: read where it lies, nothing else loaded.
TEST(MovieWalk, SparseMoviePastFourGiB) {
    const uint64_t base = (uint64_t{1} << 32) + 100;
    const Built b = Build({Track("sprt", {kC2}, {1}, true)}, base);
    const std::string path = WriteFile("sparse.mov", "");
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const uint64_t end = base + b.data.size();
    // 'mdat' with a 64-bit size, to the end of the file.
    const std::string head = b.moov + BE32(1) + "mdat" + BE64(end - b.moov.size());
    bool written = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                   pwrite(fd, b.data.data(), b.data.size(), static_cast<off_t>(base)) ==
                       static_cast<ssize_t>(b.data.size());
    close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file here";
    Scan s(path);
    EXPECT_EQ(noErr, s.Damage().status) << s.Damage().text;
    ASSERT_EQ(1, s.scan.count);
    EXPECT_EQ(static_cast<int64_t>(base), s.scan.containers[0].offset);
    EXPECT_EQ(kC2, s.Bytes(0));
    unlink(path.c_str());
}

TEST(MovieWalk, SizeZeroRunsToTheEnd) {
    const std::string movie = MovieBytes({Sprites()});
    const size_t mdat = AtomAt(movie, "mdat");
    Scan s(WriteFile("tail.mov", Patch32(movie, mdat, 0)));
    EXPECT_EQ(noErr, s.Damage().status);
    NRMovieWalkAtom a;
    ASSERT_EQ(noErr, nr_movie_walk_atom(s.scan.walk, nr_movie_walk_atom_count(s.scan.walk) - 1, &a));
    EXPECT_EQ(static_cast<int64_t>(movie.size() - mdat), a.size);
    EXPECT_EQ(3, s.scan.count);
}

// The walk on the File Manager: a call that fails while the file is opened
// fails the walk with its status, after a report naming it, and leaves no
// file open; a read that fails is damage with its status; a stream walks as
// an empty file.
TEST(MovieWalk, FileManagerFailures) {
    const std::string movie = WriteFile("platform.mov", kGood);
    struct Case {
        const char *name;
        std::string path;
        const char *failing;  // the call the hook fails with ioErr
        OSErr status;
        OSErr damage;  // the atom tree's, at offset 0
        std::string report;
    };
    const Case cases[] = {
        {"pathRefused", movie, "NativePathNameToFSSpec", ioErr, noErr, "### error: NativePathNameToFSSpec\n"},
        {"openRefused", movie, "FSpOpenDF", ioErr, noErr, "### error: FSpOpenDF\n"},
        {"sizeUnknown", movie, "GetEOF64", ioErr, noErr, "### error: GetEOF64\n"},
        {"readFails", movie, "FSReadAt", noErr, ioErr, ""},
        {"folder", TempDir(), nullptr, notAFileErr, noErr, "### error: FSpOpenDF\n"},
        {"stream", "/dev/null", nullptr, noErr, invalidMovie, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBSetFileCallHook(
            [](const char *call, void *failing) -> OSErr {
                return failing != nullptr && std::strcmp(call, static_cast<const char *>(failing)) == 0
                           ? static_cast<OSErr>(ioErr)
                           : static_cast<OSErr>(noErr);
            },
            const_cast<char *>(c.failing));
        const int files_before = OpenFiles();
        Verbosity v(2);
        NRMovieWalk walk = reinterpret_cast<NRMovieWalk>(1);
        int status = 1;
        EXPECT_EQ(c.report, CaptureStdout([&] { status = nr_movie_walk_open(c.path.c_str(), &walk); }));
        TBSetFileCallHook(nullptr, nullptr);
        EXPECT_EQ(c.status, status);
        if (status != noErr) {
            EXPECT_EQ(nullptr, walk);
        } else {
            ASSERT_NE(nullptr, walk);
            NRMovieDamage d;
            nr_movie_walk_damage(walk, &d);
            EXPECT_EQ(c.damage, d.status) << d.text;
            EXPECT_EQ(0, d.offset);
            EXPECT_EQ(0, nr_movie_walk_track_count(walk));
        }
        nr_movie_walk_dispose(walk == reinterpret_cast<NRMovieWalk>(1) ? nullptr : walk);
        EXPECT_EQ(files_before, OpenFiles());
    }
}

TEST(MovieContainers, SoundContainers) {
    struct Case {
        std::string bytes;
        int sound;
    };
    const Case cases[] = {
        {kC1, 1},
        {kC2, 1},
        {kC3, 1},
        {kBroken, 0},
        {kC1 + "x", 0},                                       // a byte after the root
        {kC1.substr(0, kC1.size() - 1), 0},                   // root cut short
        {Container({Atom("a", 1, "", 2)}), 0},                // children counted, none there
        {Container({Atom("a", 1, Atom("b", 1, "xy"), 1) + "z"}), 0},  // children leave a byte
        {std::string(12, '\0'), 0},
    };
    for (const Case &c : cases) {
        const auto size = static_cast<int64_t>(c.bytes.size());
        EXPECT_EQ(c.sound, nr_is_sound_container(c.bytes.data(), size));
        // The words for the fault come exactly when the bytes are not sound.
        int64_t at = -1;
        char *fault = nr_container_fault(c.bytes.data(), size, &at);
        EXPECT_EQ(c.sound == 1, fault == nullptr) << (fault != nullptr ? fault : "");
        EXPECT_TRUE(at >= 0 && at <= size);
        std::free(fault);
    }
}

// Where and why, for the faults a movie's sample may have.
TEST(MovieContainers, FaultWords) {
    struct Case {
        std::string bytes;
        int64_t offset;
        const char *words;
    };
    const Case cases[] = {
        {kC1 + "xyz", 32 + 4 + 20, "3 bytes after the root atom, which ends at 56"},
        {kBroken, 32, "child 1 of 1 of the atom at 12 claims 99 bytes, but 24 are left"},
        // The byte after 'a' is the root's own.
        {Container({Atom("a", 1, Atom("b", 1, "xy"), 1) + "z"}), 74,
         "the children of the atom at 12 leave 1 of its bytes unused"},
        {std::string(12, '\0'), 0, "12 bytes, too few for a container's header and root atom (32)"},
    };
    for (const Case &c : cases) {
        int64_t at = -1;
        char *fault = nr_container_fault(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &at);
        ASSERT_NE(nullptr, fault);
        EXPECT_STREQ(c.words, fault);
        EXPECT_EQ(c.offset, at) << c.words;
        std::free(fault);
    }
}

// Atoms nested `levels` deep below the root, the last a leaf.
std::string Nested(int levels) {
    std::string atom = Atom("leaf", 1, "x");
    for (int i = 1; i < levels; ++i) atom = Parent("nest", 1, {atom});
    return Container({atom});
}

// The two readings of "sound" over the same damaged bytes: a document is
// recognised as a container (nr_document_kind) when its tree reads without
// damage, slack and bytes after the root allowed; a movie's sample is one
// sound container only when they are faults too, and the first fault is
// named. Where several faults lie, all the children of a parent are checked
// before any of theirs, the last child's subtree first.
TEST(MovieContainers, SoundLenientAndStrict) {
    struct Case {
        const char *name;
        std::string bytes;
        bool settings;      // read as a document without damage
        int64_t offset;     // of the strict fault
        const char *words;  // nullptr: sound
    };
    const std::string bad_child = Atom("b", 1, "x", 0, 99);
    const std::string under_child = Atom("b", 1, "x", 0, 19);
    const Case cases[] = {
        {"sound", kC2, true, 0, nullptr},
        {"trailing", kC1 + "xyz", true, 56, "3 bytes after the root atom, which ends at 56"},
        {"slack", Container({Atom("a", 1, Atom("b", 1, "xy"), 1) + "z"}), true, 74,
         "the children of the atom at 12 leave 1 of its bytes unused"},
        {"deepSlack", Container({Parent("p", 1, {Atom("a", 1, Atom("b", 1, "xy"), 1) + "z"})}), true, 94,
         "the children of the atom at 32 leave 1 of its bytes unused"},
        {"short", std::string(31, '\0'), false, 0, "31 bytes, too few for a container's header and root atom (32)"},
        {"rootUnder", std::string(12, '\0') + BE32(19) + std::string(16, '\0'), false, 12,
         "the root atom claims 19 bytes, fewer than its header"},
        {"rootOver", std::string(12, '\0') + Atom("sean", 1, "", 0, 21), false, 12,
         "the root atom claims 21 bytes, more than the 20 after the header"},
        {"noRoom", Container({Atom("a", 1, "", 2)}), false, 52,
         "child 1 of 2 of the atom at 32: no room for its header"},
        {"secondNoRoom", Container({Atom("a", 1, Atom("b", 1, "xy") + std::string(19, '\0'), 2)}), false, 74,
         "child 2 of 2 of the atom at 32: no room for its header"},
        {"underHeader", Container({Parent("p", 1, {under_child})}), false, 52,
         "child 1 of 1 of the atom at 32 claims 19 bytes, but 21 are left"},
        {"lastSubtreeFirst", Container({Parent("p", 1, {bad_child}), Parent("q", 1, {bad_child})}), false, 93,
         "child 1 of 1 of the atom at 73 claims 99 bytes, but 21 are left"},
        {"slackBeforeDeeper", Container({Parent("p", 1, {bad_child}) + "z"}), false, 73,
         "the children of the atom at 12 leave 1 of its bytes unused"},
        {"trailingBeforeAll", Container({Parent("p", 1, {bad_child})}) + "z", false, 73,
         "1 bytes after the root atom, which ends at 73"},
        {"deepest", Nested(kQTMaxAtomNesting), true, 0, nullptr},
        {"tooDeep", Nested(kQTMaxAtomNesting + 1), false, 12 + kQTMaxAtomNesting * 20,
         "the atom at 20492 has children deeper than 1024 levels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<int64_t>(c.bytes.size());
        EXPECT_EQ(c.settings ? kNRKindSettings : kNRKindOther, nr_document_kind(c.bytes.data(), size));
        EXPECT_EQ(c.words == nullptr ? 1 : 0, nr_is_sound_container(c.bytes.data(), size));
        int64_t at = -1;
        char *fault = nr_container_fault(c.bytes.data(), size, &at);
        EXPECT_STREQ(c.words, fault);
        EXPECT_EQ(c.offset, at);
        std::free(fault);
    }
}

// 1,024 chunk offsets at the same 1,024 samples: the tables claim over a
// million samples, the scan lists the 1,024 byte ranges once each and
// counts their uses, so what is read and listed grows with the ranges.
TEST(MovieContainers, SamplesThatShareBytesAreOneContainer) {
    constexpr uint32_t kEach = 1024;
    const std::string path = WriteFile("shared-chunks.mov", SharedChunks(kC1, kEach, kEach));
    Scan s(path);
    EXPECT_EQ(noErr, s.TrackInfo(1).damage.status);
    EXPECT_EQ(kEach * kEach, s.TrackInfo(1).sampleCount);
    ASSERT_EQ(static_cast<int32_t>(kEach), s.scan.count);
    const int64_t first = s.scan.containers[0].offset;
    for (int32_t i = 0; i < s.scan.count; ++i) {
        const NrMovieContainer &c = s.scan.containers[i];
        EXPECT_EQ(static_cast<uint32_t>(i + 1), c.sample);
        EXPECT_EQ(kEach, c.uses);
        EXPECT_EQ(first + i * static_cast<int64_t>(kC1.size()), c.offset);
        EXPECT_EQ(1, c.sound);
    }
    EXPECT_TRUE(s.Bytes(kEach - 1) == kC1);
}

// Two tracks whose samples are the same bytes: one container, in the
// first track, used by both; the second track adds no container.
TEST(MovieContainers, TracksThatShareBytesShareTheContainer) {
    std::string m = MovieBytes({Track("sprt", {kC1, kC2}, {2}), Track("sprt", {kC1}, {1})});
    // The second track's only chunk starts where the first track's does.
    const size_t first_stco = AtomAt(m, "stco");
    const size_t second_stco = m.find("stco", first_stco + 8) - 4;
    m.replace(second_stco + 16, 4, m.substr(first_stco + 16, 4));
    Scan s(WriteFile("shared-tracks.mov", m));
    ASSERT_EQ(2, s.scan.count);
    EXPECT_EQ(1, s.scan.containers[0].track);
    EXPECT_EQ(2u, s.scan.containers[0].uses);
    EXPECT_EQ(1u, s.scan.containers[1].uses);
}

// The quiet calls print nothing and say why in the system's words.
TEST(MovieContainers, QuietCallsGiveTheReason) {
    struct Case {
        std::string path;
        const char *reason;
    };
    const Case cases[] = {{TempDir() + "/none.mov", "No such file or directory"},
                          {TempDir() + "/none/x.mov", "No such file or directory"},
                          {TempDir(), "Is a directory"}};
    Verbosity loud(3);
    for (const Case &c : cases) {
        NrMovieScan scan{};
        char *reason = nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_GT(0, nr_find_movie_containers_quiet(c.path.c_str(), &scan, &reason));
        NRMovieWalk walk = nullptr;
        char *walk_reason = nullptr;
        EXPECT_GT(0, nr_movie_walk_open_quiet(c.path.c_str(), &walk, &walk_reason));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_STREQ(c.reason, reason) << c.path;
        EXPECT_STREQ(c.reason, walk_reason) << c.path;
        EXPECT_EQ(nullptr, walk);
        EXPECT_EQ(0, scan.count);
        std::free(reason);
        std::free(walk_reason);
    }
    // A readable movie leaves no reason; reading a container out of range
    // gives one, quietly.
    Scan s(WriteFile("quiet.mov", MovieBytes({Sprites()})));
    char *reason = nullptr;
    QTAtomContainer c = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(paramErr, nr_read_movie_container_quiet(&s.scan, s.scan.count, &c, &reason));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_STREQ("no such container in the movie", reason);
    std::free(reason);
    ASSERT_EQ(0, nr_read_movie_container_quiet(&s.scan, 0, &c, &reason));
    EXPECT_EQ(nullptr, reason);
    EXPECT_TRUE(Bytes(c) == kC1);
    DisposeHandle(c);
}

// A new file or nothing: never a name that is taken, never through a link.
TEST(MovieContainers, SaveNewContainerNeverReplaces) {
    const std::string dir = TempDir() + "/save-new";
    mkdir(dir.c_str(), 0777);
    const std::string victim = WriteFile("save-new-victim.txt", "keep me");
    ASSERT_EQ(0, symlink(victim.c_str(), (dir + "/link.qtac").c_str()));
    ASSERT_EQ(0, symlink((TempDir() + "/save-new-nowhere").c_str(), (dir + "/dangling.qtac").c_str()));
    WriteFile("save-new/taken.qtac", "old");
    Handle h = NewHandle(static_cast<Size>(kC1.size()));
    ASSERT_NE(nullptr, h);
    std::memcpy(*h, kC1.data(), kC1.size());
    struct Case {
        const char *name;
        int status;
        const char *reason;
    };
    const Case cases[] = {
        {"new.qtac", 0, nullptr},
        {"new.qtac", dupFNErr, "the file exists, and a save never replaces one"},  // made above
        {"taken.qtac", dupFNErr, "the file exists, and a save never replaces one"},
        {"link.qtac", dupFNErr, "a symbolic link has that name, and a save never follows one"},
        {"dangling.qtac", dupFNErr, "a symbolic link has that name, and a save never follows one"},
        {"a/b.qtac", paramErr, "no container, or no file name in a folder"},
        {"..", paramErr, "no container, or no file name in a folder"},
    };
    for (const Case &c : cases) {
        char *reason = nullptr;
        EXPECT_EQ(c.status, nr_save_new_container(h, dir.c_str(), c.name, &reason)) << c.name;
        EXPECT_STREQ(c.reason, reason) << c.name;
        std::free(reason);
    }
    EXPECT_TRUE(ReadFile(dir + "/new.qtac") == kC1);
    EXPECT_EQ("old", ReadFile(dir + "/taken.qtac"));
    EXPECT_EQ("keep me", ReadFile(victim));
    EXPECT_EQ(-1, access((TempDir() + "/save-new-nowhere").c_str(), F_OK));
    char *reason = nullptr;
    EXPECT_EQ(dirNFErr, nr_save_new_container(h, (dir + "/missing").c_str(), "x.qtac", &reason));
    EXPECT_STREQ("No such file or directory", reason);
    std::free(reason);
    // The new file is a settings file, codes included where they are kept.
    EXPECT_EQ(noErr, nr_file_exists((dir + "/new.qtac").c_str()));
    DisposeHandle(h);
}

TEST(MovieContainers, FileThatCannotBeWalked) {
    NrMovieScan scan{};
    Verbosity quiet(0);
    EXPECT_GT(0, nr_find_movie_containers((TempDir() + "/none/x.mov").c_str(), &scan));
    EXPECT_EQ(nullptr, scan.walk);
    EXPECT_EQ(0, scan.count);
    nr_dispose_movie_scan(&scan);
}

}  // namespace
