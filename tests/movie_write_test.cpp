// movie_write_test.cpp - writing containers back into movies
// (nr_movie_write_containers): the real sprite movie edited three ways,
// built movies for shared chunks, 64-bit offsets and a growing movie atom,
// the refusals, all-or-nothing, --output's copy, and write-backs killed at
// every step.
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kReal = std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV";

// What a reader of the movie sees: every sample of every track, and the
// properties container of each track ("" when none), or the walk's damage.
struct Seen {
    std::string damage;
    std::vector<std::vector<std::string>> samples;
    std::vector<std::string> properties;
};

Seen Read(const std::string &path) {
    Seen seen;
    NRMovieWalk walk = nullptr;
    if (nr_movie_walk_open_quiet(path.c_str(), &walk, nullptr) != 0) {
        seen.damage = "cannot open";
        return seen;
    }
    NRMovieDamage d;
    nr_movie_walk_damage(walk, &d);
    if (d.status != noErr) seen.damage = d.text;
    for (int32_t n = 1; n <= nr_movie_walk_track_count(walk); ++n) {
        NRMovieTrackInfo t;
        nr_movie_walk_track(walk, n, &t);
        if (t.damage.status != noErr) seen.damage += t.damage.text;
        seen.samples.emplace_back();
        for (uint32_t s = 1; s <= t.sampleCount; ++s) {
            Handle h = nullptr;
            EXPECT_EQ(nr_movie_walk_read_sample(walk, n, s, &h), 0);
            seen.samples.back().push_back(h != nullptr ? std::string(*h, GetHandleSize(h)) : "");
            DisposeHandle(h);
        }
        std::string props;
        for (int32_t i = 0; i < nr_movie_walk_atom_count(walk); ++i) {
            NRMovieWalkAtom a;
            nr_movie_walk_atom(walk, i, &a);
            NRMovieWalkAtom parent;
            if (a.track == n && a.type == 0x636f6465 && nr_movie_walk_atom(walk, a.parent, &parent) == 0 &&
                parent.type == 0x6d696e66) {
                props.resize(static_cast<size_t>(a.size - a.headerSize));
                nr_movie_walk_read(walk, a.offset + a.headerSize, static_cast<int32_t>(props.size()), props.data());
            }
        }
        seen.properties.push_back(props);
    }
    nr_movie_walk_dispose(walk);
    return seen;
}

// The container's bytes with one leaf set.
std::string Edited(const std::string &bytes, const char *path, const std::string &value) {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(nr_read_document(bytes.data(), bytes.size(), &c, nullptr, nullptr), 0);
    NRAtomPath p{};
    char *why = nullptr;
    EXPECT_EQ(nr_path_parse(path, &p, &why), 0) << why;
    EXPECT_EQ(nr_edit_set(c, &p, value.data(), static_cast<int32_t>(value.size()), &why), 0) << (why ? why : "");
    std::free(why);
    nr_path_dispose(&p);
    std::string out = testsupport::Bytes(c);
    nr_document_dispose(c);
    return out;
}

int Write(const std::string &path, std::vector<NRMovieWrite> writes, std::string *why = nullptr,
          const char *output = nullptr) {
    char *reason = nullptr;
    const int status = nr_movie_write_containers(path.c_str(), writes.data(), static_cast<int32_t>(writes.size()),
                                                 output, &reason);
    if (why != nullptr) *why = reason != nullptr ? reason : "";
    if (status == 0) EXPECT_EQ(reason, nullptr);
    else EXPECT_NE(reason, nullptr);
    std::free(reason);
    return status;
}

NRMovieWrite Put(int32_t track, uint32_t sample, const std::string &bytes) {
    return NRMovieWrite{track, sample, bytes.data(), static_cast<int64_t>(bytes.size())};
}

// The offsets at which two byte strings of one length differ, as [first, last].
std::pair<int64_t, int64_t> DiffRange(const std::string &a, const std::string &b) {
    int64_t first = -1;
    int64_t last = -1;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) {
            if (first < 0) first = static_cast<int64_t>(i);
            last = static_cast<int64_t>(i);
        }
    return {first, last};
}

std::string Copy(const std::string &from, const std::string &name) { return WriteFile(name, ReadFile(from)); }

// ---- the real movie -----------------------------------------------------------

TEST(MovieWriteReal, SpritePositionInSampleTwoChangesOnlyItsBytes) {
    const std::string path = Copy(kReal, "real_position.mov");
    const std::string before = ReadFile(path);
    const Seen old = Read(path);
    ASSERT_EQ(old.damage, "");
    ASSERT_EQ(old.samples[0].size(), 6u);
    // Sprite 3's matrix: x moves from 51 to 100 (16.16).
    std::string matrix = BE32(0x10000) + BE32(0) + BE32(0) + BE32(0) + BE32(0x10000) + BE32(0) + BE32(100 << 16) +
                         BE32(30 << 16) + BE32(0x40000000);
    const std::string sample = Edited(old.samples[0][1], "/sprt[3]/\\x00\\x00\\x00\\x01", matrix);
    ASSERT_EQ(sample.size(), old.samples[0][1].size());
    ASSERT_EQ(Write(path, {Put(1, 2, sample)}), 0);
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    for (size_t s = 0; s < 6; ++s) EXPECT_EQ(now.samples[0][s], s == 1 ? sample : old.samples[0][s]) << s;
    EXPECT_EQ(now.samples[1], old.samples[1]);
    EXPECT_EQ(now.properties, old.properties);
    const std::string after = ReadFile(path);
    ASSERT_EQ(after.size(), before.size());
    const auto [first, last] = DiffRange(before, after);
    // In place: only bytes of sample 2 (114734, 214 bytes) changed.
    EXPECT_GE(first, 114734);
    EXPECT_LT(last, 114734 + 214);
}

TEST(MovieWriteReal, LargerSampleOneIsAppendedAndTheOldMovieAtomFreed) {
    const std::string path = Copy(kReal, "real_larger.mov");
    const std::string before = ReadFile(path);
    const Seen old = Read(path);
    const std::string sample = Edited(old.samples[0][0], "/sprt[1]/name", std::string("\x09larger by", 10));
    ASSERT_GT(sample.size(), old.samples[0][0].size());
    ASSERT_EQ(Write(path, {Put(1, 1, sample)}), 0);
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    ASSERT_EQ(now.samples[0].size(), 6u);
    for (size_t s = 0; s < 6; ++s) EXPECT_EQ(now.samples[0][s], s == 0 ? sample : old.samples[0][s]) << s;
    EXPECT_EQ(now.samples[1], old.samples[1]);
    EXPECT_EQ(now.properties, old.properties);
    // Sample 1 shared chunk 1 with samples 2 to 4: the tables grew, so the
    // movie atom was appended and the old one's type is now 'free'; no other
    // byte of the old file changed.
    const std::string after = ReadFile(path);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(4, 4), "free");
    std::string expected = before;
    expected.replace(4, 4, "free");
    EXPECT_EQ(after.substr(0, before.size()), expected);
    EXPECT_EQ(after.substr(before.size() + 4, 4), "mdat");
    EXPECT_EQ(after.substr(before.size() + 8, sample.size()), sample);
}

TEST(MovieWriteReal, BackgroundColourOfTheTrackGoesInPlace) {
    const std::string path = Copy(kReal, "real_background.mov");
    const std::string before = ReadFile(path);
    const Seen old = Read(path);
    ASSERT_EQ(old.properties[0].size(), 82u);
    const std::string props = Edited(old.properties[0], "/\\x00\\x00\\x00e", BE16(0) + BE16(0) + BE16(0xffff));
    ASSERT_EQ(Write(path, {Put(1, 0, props)}), 0);
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    EXPECT_EQ(now.properties[0], props);
    EXPECT_EQ(now.samples, old.samples);
    const std::string after = ReadFile(path);
    ASSERT_EQ(after.size(), before.size());
    const auto [first, last] = DiffRange(before, after);
    EXPECT_GE(first, 716);
    EXPECT_LT(last, 716 + 82);
}

TEST(MovieWriteReal, OutputIsANewMovieAndTheOldOneIsOnlyRead) {
    const std::string path = Copy(kReal, "real_output_in.mov");
    const std::string out = TempDir() + "/real_output_out.mov";
    const std::string before = ReadFile(path);
    const Seen old = Read(path);
    const std::string sample = Edited(old.samples[0][4], "/sprt[1]/name", std::string("\x03new", 4));
    ASSERT_EQ(Write(path, {Put(1, 5, sample)}, nullptr, out.c_str()), 0);
    EXPECT_EQ(ReadFile(path), before);
    const Seen now = Read(out);
    EXPECT_EQ(now.damage, "");
    EXPECT_EQ(now.samples[0][4], sample);
    EXPECT_EQ(now.samples[0][3], old.samples[0][3]);
    EXPECT_NE(access((TempDir() + "/.real_output_out.mov." + std::to_string(getpid()) + ".writing").c_str(), F_OK), 0);
}

// ---- built movies ---------------------------------------------------------------

// A small container of n bytes of payload in one leaf.
std::string Payload(char fill, size_t n) { return Container({Atom("data", 1, std::string(n, fill))}); }

struct BuiltCase {
    const char *name;
    std::string movie;
    std::vector<std::pair<uint32_t, std::string>> writes;  // track 1
    bool grows_moov;  // the old movie atom must end as 'free'
    bool grows_file = true;  // false: everything in place
};

void PrintTo(const BuiltCase &c, std::ostream *os) { *os << c.name; }

class MovieWriteBuilt : public testing::TestWithParam<BuiltCase> {};

TEST_P(MovieWriteBuilt, EditedSamplesReadBackAndTheOthersStay) {
    const BuiltCase &c = GetParam();
    const std::string path = WriteFile(std::string("built_") + c.name + ".mov", c.movie);
    const Seen old = Read(path);
    ASSERT_EQ(old.damage, "");
    std::vector<NRMovieWrite> writes;
    for (const auto &[sample, bytes] : c.writes) writes.push_back(Put(1, sample, bytes));
    std::string why;
    ASSERT_EQ(Write(path, writes, &why), 0) << why;
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    ASSERT_EQ(now.samples[0].size(), old.samples[0].size());
    for (size_t s = 0; s < old.samples[0].size(); ++s) {
        std::string want = old.samples[0][s];
        for (const auto &[sample, bytes] : c.writes)
            if (sample == s + 1) want = bytes;
        EXPECT_EQ(now.samples[0][s], want) << "sample " << s + 1;
    }
    const std::string after = ReadFile(path);
    EXPECT_EQ(after.substr(4, 4) == "free", c.grows_moov);
    EXPECT_EQ(after.size() > c.movie.size(), c.grows_file);
}

const std::string kA = Payload('a', 20), kB = Payload('b', 20), kC = Payload('c', 20);

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieWriteBuilt,
    testing::Values(
        // Same size, own bytes, one chunk each: in place.
        BuiltCase{"alone_same_size", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}), {{2, Payload('x', 20)}}, false, false},
        // Smaller and last in its chunk: in place with its size (the movie
        // atom and the sample lie in one page).
        BuiltCase{"smaller_last_in_chunk", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{3, Payload('x', 4)}}, false, false},
        // Smaller inside its chunk: its followers would move, so it is appended.
        BuiltCase{"smaller_inside_chunk", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{2, Payload('x', 4)}}, true},
        // Larger, alone in its chunk: appended, offset and size patched.
        BuiltCase{"larger_alone", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}), {{3, Payload('x', 90)}}, false},
        // Larger in the middle of a shared chunk: split in three.
        BuiltCase{"split_middle", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{2, Payload('x', 90)}}, true},
        BuiltCase{"split_first_and_last",
                  MovieBytes({Track("sprt", {kA, kB, kC, kA}, {4})}),
                  {{1, Payload('x', 90)}, {4, Payload('y', 70)}},
                  true},
        // 64-bit chunk offsets stay 64-bit.
        BuiltCase{"co64", MovieBytes({Track("sprt", {kA, kB, kC}, {2, 1}, true)}), {{1, Payload('x', 90)}}, true},
        // Every chunk points at the same bytes: the edit reaches only its sample.
        BuiltCase{"shared_chunks_same_size", SharedChunks(kA, 2, 3), {{3, Payload('x', 20)}}, true},
        BuiltCase{"shared_chunks_larger", SharedChunks(kA, 2, 3), {{4, Payload('x', 60)}}, true}),
    [](const testing::TestParamInfo<BuiltCase> &info) { return std::string(info.param.name); });

// Chunk offsets past 4 GiB do not fit 'stco': the table becomes 'co64'.
// The movie ends with a sparse 'free' atom that takes it past 4 GiB.
TEST(MovieWrite, OffsetsPastFourGigabytesBecomeSixtyFourBit) {
    std::string movie = MovieBytes({Track("sprt", {kA, kB}, {1, 1})});
    const uint64_t pad = (uint64_t{1} << 32) + 100;
    movie += BE32(1) + "free" + BE64(pad);
    const std::string path = WriteFile("huge.mov", movie);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(movie.size() - 16 + pad)) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    close(fd);
    const Seen old = Read(path);
    ASSERT_EQ(old.damage, "");
    const std::string big = Payload('x', 200);
    std::string why;
    ASSERT_EQ(Write(path, {Put(1, 2, big)}, &why), 0) << why;
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    EXPECT_EQ(now.samples[0][0], old.samples[0][0]);
    EXPECT_EQ(now.samples[0][1], big);
    NRMovieWalk walk = nullptr;
    ASSERT_EQ(nr_movie_walk_open_quiet(path.c_str(), &walk, nullptr), 0);
    bool co64 = false;
    for (int32_t i = 0; i < nr_movie_walk_atom_count(walk); ++i) {
        NRMovieWalkAtom a;
        nr_movie_walk_atom(walk, i, &a);
        co64 |= a.type == 0x636f3634;
    }
    nr_movie_walk_dispose(walk);
    EXPECT_TRUE(co64);
    unlink(path.c_str());
}

// ---- refusals ---------------------------------------------------------------------

struct Refusal {
    const char *name;
    std::string movie;
    int32_t track;
    uint32_t sample;
    const char *words;  // in the reason
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class MovieWriteRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(MovieWriteRefuses, WithOneLineAndNothingWritten) {
    const Refusal &c = GetParam();
    const std::string path = WriteFile(std::string("refused_") + c.name + ".mov", c.movie);
    std::string why;
    EXPECT_EQ(Write(path, {Put(c.track, c.sample, Payload('x', 200))}, &why), -1);
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_EQ(ReadFile(path), c.movie);
}

std::string WithMoovChild(const std::string &movie, const std::string &child) {
    // The builder's movie starts with 'moov'; its chunk offsets move with
    // the insertion, so this is only for refusals found before the tables.
    std::string m = movie;
    const uint32_t size = static_cast<uint32_t>((static_cast<unsigned char>(m[0]) << 24) |
                                                (static_cast<unsigned char>(m[1]) << 16) |
                                                (static_cast<unsigned char>(m[2]) << 8) | static_cast<unsigned char>(m[3]));
    m.insert(size, child);
    m.replace(0, 4, BE32(size + static_cast<uint32_t>(child.size())));
    return m;
}

const std::string kPlain = MovieBytes({Track("sprt", {kA, kB}, {2})});
// The first chunk's offset points 4 bytes before 'mdat''s data: sample 1
// (which is then written in place) covers the atom's type.
std::string SampleInMdatHeader() {
    std::string m = kPlain;
    const size_t stco = m.find("stco");
    const size_t offset_at = stco + 4 + 4 + 4;  // version and flags, the count, then the first offset
    const uint32_t first = static_cast<uint32_t>(m.size() - kA.size() - kB.size());
    m.replace(offset_at, 4, BE32(first - 4));
    return m;
}

// 'mdat' ends after the first sample, so the second one (whose first word is
// 0) reads as a last atom that runs to the end of the file.
std::string SecondSampleOpenEnded() {
    std::string m = kPlain;
    const size_t mdat = m.size() - 8 - kA.size() - kB.size();
    m.replace(mdat, 4, BE32(static_cast<uint32_t>(8 + kA.size())));
    return m;
}
const std::string kOtherFile = MovieBytes({Track(
    "sprt", {kA, kB}, {2}, false, Box("dinf", Full("dref", BE32(1) + Full("url ", ""))))});
// The same data reference in a 'dref' stored with size 0 (to the end of
// 'dinf'), and in one with a 64-bit size.
const std::string kOtherFileOpenEnded = MovieBytes({Track(
    "sprt", {kA, kB}, {2}, false, Box("dinf", BE32(0) + "dref" + BE32(0) + BE32(1) + Full("url ", "")))});
const std::string kOtherFileWide = MovieBytes({Track(
    "sprt", {kA, kB}, {2}, false,
    Box("dinf", BE32(1) + "dref" + BE32(0) + BE32(16 + 8 + 12) + BE32(0) + BE32(1) + Full("url ", "")))});

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieWriteRefuses,
    testing::Values(
        Refusal{"damaged_tables", MovieBytes({Track("sprt", {kA, kB}, {1})}), 1, 1, "damaged"},
        Refusal{"other_file", kOtherFile, 1, 1, "another file"},
        Refusal{"other_file_open_ended_dref", kOtherFileOpenEnded, 1, 1, "another file"},
        Refusal{"other_file_wide_dref", kOtherFileWide, 1, 1, "another file"},
        Refusal{"fragmented_moof", kPlain + Box("moof", ""), 1, 1, "fragmented"},
        Refusal{"fragmented_mvex", WithMoovChild(kPlain, Box("mvex", "")), 1, 1, "fragmented"},
        Refusal{"bytes_after_last_atom", kPlain + std::string(4, '\0'), 1, 1, "after its last atom"},
        Refusal{"sample_holds_open_last_atom_size", SecondSampleOpenEnded(), 1, 1, "overlaps the header of the"},
        Refusal{"sample_overlaps_mdat_header", SampleInMdatHeader(), 1, 1, "overlaps the header of the 'mdat'"},
        Refusal{"no_such_track", kPlain, 2, 1, "no track 2"},
        Refusal{"no_such_sample", kPlain, 1, 3, "no sample 3"},
        Refusal{"no_properties", kPlain, 1, 0, "no properties container"}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST(MovieWrite, DamagedContainerIsRefused) {
    const std::string path = WriteFile("refused_container.mov", kPlain);
    std::string why;
    EXPECT_EQ(Write(path, {Put(1, 1, kA.substr(0, 30))}, &why), -1);
    EXPECT_NE(why.find("new container for track 1, sample 1 is damaged"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(path), kPlain);
}

TEST(MovieWrite, ManyEditsAreAllOrNothing) {
    const std::string path = WriteFile("all_or_nothing.mov", kPlain);
    std::string why;
    EXPECT_EQ(Write(path, {Put(1, 1, Payload('x', 300)), Put(1, 9, kC)}, &why), -1);
    EXPECT_EQ(ReadFile(path), kPlain);
    EXPECT_EQ(Write(path, {Put(1, 1, kC), Put(1, 1, kB)}, &why), -1);
    EXPECT_NE(why.find("given twice"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(path), kPlain);
    ASSERT_EQ(Write(path, {Put(1, 1, Payload('x', 300)), Put(1, 2, kC)}, &why), 0) << why;
    const Seen now = Read(path);
    EXPECT_EQ(now.samples[0], (std::vector<std::string>{Payload('x', 300), kC}));
}

// ---- the file layer's fault hook --------------------------------------------

// The calls of the file layer that change a file: a write-back is stopped
// (or failed) just before one of them. With `writes_only`, the flushes are
// left out (a full disk shows in the writes).
bool Changes(const char *call, bool writes_only) {
    static const char *const kWrites[] = {"FSWriteAt", "SetEOF64", "FSCopyFork", "FSCloseReplacing", "FSWrite"};
    static const char *const kFlushes[] = {"FSFlushForkData", "FSFlushFork"};
    for (const char *c : kWrites)
        if (std::strcmp(call, c) == 0) return true;
    if (!writes_only)
        for (const char *c : kFlushes)
            if (std::strcmp(call, c) == 0) return true;
    return false;
}

// Counts the changing calls; at the stop-th (from 0) it sends the process
// SIGKILL, or fails it with `fail` when that is set. With `named`, the file
// system's unnamed temporaries are refused, so that a named one is made.
struct Stopper {
    int64_t stop = -1;
    int64_t seen = 0;
    OSErr fail = noErr;
    bool writes_only = false;
    bool named = false;
    static OSErr Hook(const char *call, void *refcon) {
        auto *s = static_cast<Stopper *>(refcon);
        if (s->named && std::strcmp(call, "FSpCreateReplacement/unnamed") == 0) return paramErr;
        if (!Changes(call, s->writes_only)) return noErr;
        if (s->seen++ != s->stop) return noErr;
        if (s->fail != noErr) return s->fail;
        raise(SIGKILL);
        return noErr;
    }
};

// Installs a Stopper for the scope.
struct Hooked {
    explicit Hooked(Stopper *s) { TBSetFileCallHook(&Stopper::Hook, s); }
    ~Hooked() { TBSetFileCallHook(nullptr, nullptr); }
};

TEST(MovieWrite, SameBytesWriteNothing) {
    const std::string path = WriteFile("same_bytes.mov", kPlain);
    Stopper counter;
    {
        Hooked h(&counter);
        EXPECT_EQ(Write(path, {Put(1, 2, kB)}), 0);
    }
    EXPECT_EQ(ReadFile(path), kPlain);
    EXPECT_EQ(counter.seen, 0);
}

// ---- killed write-backs ----------------------------------------------------------

// A child writes; it is killed at step k (by the library's fault hook, which
// sends SIGKILL) or after a random delay. Every time, the movie reads back
// as the old one or the new one.
void KillAtEveryStep(const std::string &name, const std::string &movie, const std::vector<std::pair<uint32_t, std::string>> &writes_in) {
    const std::string path = WriteFile(name, movie);
    std::vector<NRMovieWrite> writes;
    for (const auto &[sample, bytes] : writes_in) writes.push_back(Put(1, sample, bytes));
    const Seen old = Read(path);
    Stopper counter;
    {
        Hooked h(&counter);
        ASSERT_EQ(Write(path, writes), 0);
    }
    const int64_t steps = counter.seen;
    const Seen fresh = Read(path);
    ASSERT_NE(fresh.samples, old.samples);
    ASSERT_GE(steps, 1);
    std::mt19937 random(23);
    int olds = 0;
    int news = 0;
    for (int round = 0; round < 150; ++round) {
        WriteFile(name, movie);
        const int64_t stop = round < 2 * (steps + 1) ? round % (steps + 1) : -1;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Stopper stopper;
            stopper.stop = stop;
            Hooked h(&stopper);
            const int status = nr_movie_write_containers(path.c_str(), writes.data(),
                                                         static_cast<int32_t>(writes.size()), nullptr, nullptr);
            _exit(status == 0 ? 0 : 1);
        }
        if (stop < 0) {
            usleep(static_cast<useconds_t>(random() % 400));
            kill(pid, SIGKILL);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (stop >= 0 && stop < steps) {
            ASSERT_TRUE(WIFSIGNALED(st)) << "stop " << stop;
        }
        if (WIFEXITED(st)) {
            ASSERT_EQ(WEXITSTATUS(st), 0);
        }
        const Seen seen = Read(path);
        ASSERT_EQ(seen.damage, "") << "round " << round;
        if (seen.samples == old.samples) {
            ++olds;
        } else if (seen.samples == fresh.samples) {
            ++news;
        } else {
            FAIL() << "round " << round << " (stop " << stop << "): neither the old nor the new movie";
        }
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

TEST(MovieWriteKilled, GrowingMovieAtomIsOldOrNew) {
    // Sample 2 of a shared chunk grows: data, new movie atom, then the flip.
    KillAtEveryStep("killed_grow.mov", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{2, Payload('x', 3 << 20)}});
}

TEST(MovieWriteKilled, PatchedTablesAreOldOrNew) {
    KillAtEveryStep("killed_patch.mov", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}),
                    {{3, Payload('y', 2 << 20)}, {1, Payload('z', 20)}});
}


// ---- a killed write-back's second 'moov' -----------------------------------------

// The top-level atoms' types, in file order.
std::vector<std::string> TopLevel(const std::string &path) {
    std::vector<std::string> types;
    NRMovieWalk walk = nullptr;
    if (nr_movie_walk_open_quiet(path.c_str(), &walk, nullptr) != 0) return types;
    for (int32_t i = 0; i < nr_movie_walk_atom_count(walk); ++i) {
        NRMovieWalkAtom a;
        nr_movie_walk_atom(walk, i, &a);
        if (a.parent < 0) types.push_back(std::string(BE32(a.type)));
    }
    nr_movie_walk_dispose(walk);
    return types;
}

// A write-back killed just before its commit (the old movie atom's 'free')
// leaves two 'moov' atoms; the first is the movie. The next write-back takes
// it as players do, writes into it and leaves one 'moov'.
TEST(MovieWriteKilled, SecondMovieAtomOfAKilledWriteBackIsNotTheMovie) {
    const std::string movie = MovieBytes({Track("sprt", {kA, kB, kC}, {3})});
    const std::string path = WriteFile("two_moovs.mov", movie);
    // The write refers to these bytes: they must outlive it.
    const std::string grown = Payload('x', 3000);
    const std::vector<NRMovieWrite> grow = {Put(1, 2, grown)};
    Stopper counter;
    {
        Hooked h(&counter);
        ASSERT_EQ(Write(path, grow), 0);
    }
    ASSERT_EQ(TopLevel(path), (std::vector<std::string>{"free", "mdat", "mdat", "moov"}));
    WriteFile("two_moovs.mov", movie);
    const Seen old = Read(path);
    // The last two changing calls are the 'free' write and its flush.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Stopper stopper;
        stopper.stop = counter.seen - 2;
        Hooked h(&stopper);
        nr_movie_write_containers(path.c_str(), grow.data(), 1, nullptr, nullptr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    ASSERT_EQ(TopLevel(path), (std::vector<std::string>{"moov", "mdat", "mdat", "moov"}));
    EXPECT_EQ(Read(path).samples, old.samples);

    const std::string c2 = Payload('y', 5000);
    std::string why;
    ASSERT_EQ(Write(path, {Put(1, 3, c2)}, &why), 0) << why;
    const Seen now = Read(path);
    EXPECT_EQ(now.damage, "");
    EXPECT_EQ(now.samples[0], (std::vector<std::string>{kA, kB, c2}));
    std::vector<std::string> top = TopLevel(path);
    EXPECT_EQ(std::count(top.begin(), top.end(), "moov"), 1) << testing::PrintToString(top);
}

// ---- output: old or new, never a temporary left ------------------------------

// A fresh folder for one test.
std::string Folder(const std::string &name) {
    const std::string dir = TempDir() + "/" + name;
    for (const std::string &n : Names(dir)) unlink((dir + "/" + n).c_str());
    mkdir(dir.c_str(), 0755);
    return dir;
}

// A write-back to --output killed before each changing call, with the file
// system's unnamed temporaries and without them: OUT is the old one (here a
// file of other bytes) or the whole new movie, the movie is only read, and
// no temporary stays past the next write-back (none at all where they are
// unnamed).
TEST(MovieWriteKilled, OutputIsOldOrNewAndNoTemporaryStays) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        const std::string dir = Folder(named ? "killed_out_named" : "killed_out_unnamed");
        const std::string rel = dir.substr(TempDir().size() + 1);
        const std::string movie = MovieBytes({Track("sprt", {kA, kB, kC}, {3})});
        const std::string in = WriteFile(rel + "/in.mov", movie);
        const std::string out = dir + "/out.mov";
        const std::string big = Payload('z', 5 << 20);
        const std::vector<NRMovieWrite> writes = {Put(1, 2, big)};
        Stopper counter;
        counter.named = named;
        {
            Hooked h(&counter);
            ASSERT_EQ(Write(in, writes, nullptr, out.c_str()), 0);
        }
        const Seen fresh = Read(out);
        ASSERT_EQ(fresh.samples[0][1], big);
        ASSERT_GE(counter.seen, 3);
        int olds = 0;
        int news = 0;
        for (int64_t stop = 0; stop < counter.seen; ++stop) {
            WriteFile(rel + "/out.mov", "the old OUT");
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Stopper stopper;
                stopper.stop = stop;
                stopper.named = named;
                Hooked h(&stopper);
                nr_movie_write_containers(in.c_str(), writes.data(), 1, out.c_str(), nullptr);
                _exit(0);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            ASSERT_TRUE(WIFSIGNALED(st)) << "stop " << stop;
            EXPECT_EQ(ReadFile(in), movie);
            if (ReadFile(out) == "the old OUT") {
                ++olds;
            } else {
                EXPECT_EQ(Read(out).samples, fresh.samples) << "stop " << stop;
                ++news;
            }
            if (!named) {
                EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.mov", "out.mov"})) << "stop " << stop;
            }
        }
        EXPECT_GT(olds, 0);
        // The next write-back sweeps what a killed one left under a name.
        ASSERT_EQ(Write(in, writes, nullptr, out.c_str()), 0);
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.mov", "out.mov"}));
        EXPECT_EQ(Read(out).samples, fresh.samples);
    }
}

// ---- a full disk ------------------------------------------------------------------

// Each changing call in turn fails as on a full disk: the movie (in place)
// is byte for byte as it was, or OUT is not made and no temporary is left;
// the reason is the system's.
TEST(MovieWrite, FullDiskLeavesTheMovieAsItWas) {
    struct Case {
        const char *name;
        std::string movie;
        std::vector<std::pair<uint32_t, std::string>> writes;
        bool to_output;
    };
    const Case cases[] = {
        {"grown_movie_atom", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{2, Payload('x', 2 << 20)}}, false},
        {"patched_tables", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}), {{3, Payload('y', 3000)}}, false},
        {"open_ended_last_atom", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}), {{1, Payload('q', 900)}}, false},
        {"in_place", MovieBytes({Track("sprt", {kA, kB, kC}, {1, 1, 1})}), {{2, Payload('w', 20)}}, false},
        {"to_output", MovieBytes({Track("sprt", {kA, kB, kC}, {3})}), {{2, Payload('x', 2 << 20)}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string movie = c.movie;
        // The last atom (the 'mdat') runs to the end of the file.
        if (std::string(c.name) == "open_ended_last_atom") movie.replace(movie.rfind("mdat") - 4, 4, BE32(0));
        const std::string dir = Folder(std::string("full_") + c.name);
        const std::string rel = dir.substr(TempDir().size() + 1);
        const std::string path = WriteFile(rel + "/movie.mov", movie);
        const std::string out = dir + "/out.mov";
        std::vector<NRMovieWrite> writes;
        for (const auto &[sample, bytes] : c.writes) writes.push_back(Put(1, sample, bytes));
        Stopper counter;
        counter.writes_only = true;
        {
            Hooked h(&counter);
            ASSERT_EQ(Write(path, writes, nullptr, c.to_output ? out.c_str() : nullptr), 0);
        }
        ASSERT_GE(counter.seen, 1);
        for (int64_t stop = 0; stop < counter.seen; ++stop) {
            WriteFile(rel + "/movie.mov", movie);
            unlink(out.c_str());
            Stopper full;
            full.stop = stop;
            full.fail = dskFulErr;
            full.writes_only = true;
            std::string why;
            int status = 0;
            {
                Hooked h(&full);
                status = Write(path, writes, &why, c.to_output ? out.c_str() : nullptr);
            }
            EXPECT_EQ(status, dskFulErr) << "stop " << stop;
            EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
            EXPECT_EQ(ReadFile(path), movie) << "stop " << stop;
            EXPECT_EQ(Names(dir), std::vector<std::string>{"movie.mov"}) << "stop " << stop;
        }
    }
}

// ---- OUT that is a symbolic link ---------------------------------------------------

// The link stays a link: a file it leads to (or the missing file it names)
// gets the new movie; anything else there is refused and left alone.
TEST(MovieWrite, OutputThroughASymbolicLink) {
    const std::string dir = Folder("out_link");
    const std::string rel = dir.substr(TempDir().size() + 1);
    const std::string movie = MovieBytes({Track("sprt", {kA, kB, kC}, {3})});
    const std::string in = WriteFile(rel + "/in.mov", movie);
    const std::string c2 = Payload('x', 50);
    struct Case {
        const char *name;
        const char *target;  // what the link leads to, in the folder
        int make;            // 0: nothing, 1: a file, 2: a FIFO
        bool written;
    };
    const Case cases[] = {
        {"to_a_file", "target.mov", 1, true},
        {"to_nothing", "missing.mov", 0, true},
        {"to_a_fifo", "fifo", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = dir + "/link.mov";
        const std::string target = dir + "/" + c.target;
        unlink(link.c_str());
        unlink(target.c_str());
        if (c.make == 1) WriteFile(rel + "/" + c.target, "old");
        if (c.make == 2) {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        }
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        std::string why;
        const int status = Write(in, {Put(1, 2, c2)}, &why, link.c_str());
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(ReadFile(in), movie);
        if (c.written) {
            EXPECT_EQ(status, 0) << why;
            EXPECT_EQ(Read(target).samples[0][1], c2);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
            ASSERT_EQ(lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        unlink(target.c_str());
    }
}

// ---- one movie, two write-backs ----------------------------------------------------

// A write-back's scan holds the movie's lock from its read to its write: a
// second write-back waits for it, and both edits are kept.
TEST(MovieWrite, SecondWriteBackWaitsForTheFirst) {
    const std::string movie = MovieBytes({Track("sprt", {kA, kB, kC}, {3})});
    const std::string path = WriteFile("two_writers.mov", movie);
    const std::string c1 = Payload('1', 4000), c3 = Payload('3', 6000);
    // Forked before the scan, so that the child holds no descriptor of the
    // scan's (which would keep its lock); it starts when told to.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c = 0;
        close(go[1]);
        if (read(go[0], &c, 1) != 1) _exit(2);
        const NRMovieWrite w = Put(1, 3, c3);
        _exit(nr_movie_write_containers(path.c_str(), &w, 1, nullptr, nullptr) == 0 ? 0 : 1);
    }
    close(go[0]);
    NrMovieScan scan;
    char *why = nullptr;
    ASSERT_EQ(nr_find_movie_containers_to_write(path.c_str(), nullptr, &scan, &why), 0) << why;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    usleep(300 * 1000);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the second write-back did not wait";
    const NRMovieWrite w = Put(1, 1, c1);
    EXPECT_EQ(nr_movie_write_scanned(&scan, &w, 1, nullptr, &why), 0) << why;
    nr_dispose_movie_scan(&scan);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(Read(path).samples[0], (std::vector<std::string>{c1, kB, c3}));
}

// A scan opened only to read cannot be written through.
TEST(MovieWrite, ScanNotOpenedForTheWriteBackIsRefused) {
    const std::string path = WriteFile("read_scan.mov", kPlain);
    NrMovieScan scan;
    ASSERT_EQ(nr_find_movie_containers_quiet(path.c_str(), &scan, nullptr), 0);
    const NRMovieWrite w = Put(1, 1, kC);
    char *why = nullptr;
    EXPECT_EQ(nr_movie_write_scanned(&scan, &w, 1, nullptr, &why), paramErr);
    EXPECT_NE(why, nullptr);
    std::free(why);
    nr_dispose_movie_scan(&scan);
    EXPECT_EQ(ReadFile(path), kPlain);
}

}  // namespace
