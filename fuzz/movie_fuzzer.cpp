// movie_fuzzer - the movie walk and the container finder over arbitrary
// bytes saved as a movie file. Every atom the walk hands out lies inside its
// parent and the file, every readable sample and every container found lies
// inside the file and reads back as the bytes at its offset, damage points
// into the file, and a container called sound is well formed (checked
// independently of the library) and walks cleanly. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "container_check.h"
#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace {

// mkstemp in LLVMFuzzerInitialize fills in the Xs in place, so every input is written to this one
// file.
char g_path[] = "/tmp/tessik-movie-fuzz-XXXXXX";

void remove_file() { unlink(g_path); }

[[noreturn]] void breach(const char *what) {
    std::fprintf(stderr, "movie_fuzzer: %s\n", what);
    std::abort();
}

// A noErr status means no damage, and nothing else is checked. Otherwise the status must not be
// positive, and the offset may be anywhere from 0 up to size itself. The text must end inside its
// array and must not be empty.
void check_damage(const NRMovieDamage &d, int64_t size) {
    if (d.status == noErr) return;
    if (d.status > 0 || d.offset < 0 || d.offset > size) breach("damage offset outside the file");
    if (std::memchr(d.text, 0, sizeof d.text) == nullptr || d.text[0] == 0) breach("damage without its text");
}

// Atoms are indexed from 0. A negative parent marks a top-level atom. A child must start past its
// parent's header and end inside the parent.
void check_walk(NRMovieWalk walk, int64_t size) {
    NRMovieDamage d;
    nr_movie_walk_damage(walk, &d);
    check_damage(d, size);
    const int32_t atoms = nr_movie_walk_atom_count(walk);
    for (int32_t i = 0; i < atoms; ++i) {
        NRMovieWalkAtom a;
        if (nr_movie_walk_atom(walk, i, &a) != noErr) breach("an atom of the count is missing");
        // The bound is written as a.size > size - a.offset so that no sum can overflow. For
        // example, offset 100 and size 20 in a 110-byte file gives 20 > 10, which is a breach.
        if (a.offset < 0 || a.size < a.headerSize || a.size > size - a.offset) breach("atom outside the file");
        // A parent must have a smaller index than its child, so every parent comes before its
        // children.
        if (a.parent >= i) breach("parent after its child");
        if (a.parent >= 0) {
            NRMovieWalkAtom p;
            if (nr_movie_walk_atom(walk, a.parent, &p) != noErr) breach("parent missing");
            if (a.offset < p.offset + p.headerSize || a.offset + a.size > p.offset + p.size)
                breach("atom outside its parent");
        }
    }
    if (nr_movie_walk_time_scale(walk) < 0) breach("a negative movie time scale");
    const int32_t tracks = nr_movie_walk_track_count(walk);
    // Tracks are numbered from 1, and each track must report its own number.
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(walk, n, &t) != noErr || t.number != n) breach("track missing");
        check_damage(t.damage, size);
        // Without damage on either the walk or the track, every sample in the table must be
        // readable.
        if (d.status == noErr && t.damage.status == noErr && t.sampleCount != t.tableSampleCount)
            breach("samples lost without damage");
        // The samples in order, then the last again: the walk starts over.
        for (uint32_t s = 1; s <= t.sampleCount; ++s) {
            int64_t offset = -1;
            int64_t bytes = -1;
            if (nr_movie_walk_sample(walk, n, s, &offset, &bytes) != noErr) breach("a readable sample failed");
            if (offset < 0 || bytes < 0 || bytes > size - offset) breach("sample outside the file");
        }
        if (t.sampleCount > 0 && nr_movie_walk_sample(walk, n, 1, nullptr, nullptr) != noErr)
            breach("sample 1 failed the second time");
        // Asking for one sample past the readable ones must give paramErr. This holds even when
        // there are no samples, where it asks for sample 1.
        if (nr_movie_walk_sample(walk, n, t.sampleCount + 1, nullptr, nullptr) != paramErr)
            breach("a sample past the readable ones");
    }
}

int count_atoms(void *context, const NRAtomInfo *) {
    ++*static_cast<int *>(context);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int fd = mkstemp(g_path);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit(remove_file);
    g_verbosity = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Inputs over 1 MiB are skipped.
    if (size > 1 << 20) return 0;
    // O_TRUNC drops the previous input's bytes before the new ones are written.
    const int fd = open(g_path, O_WRONLY | O_TRUNC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    NrMovieScan scan;
    // Writing the file succeeded, so the scan must succeed too.
    if (nr_find_movie_containers(g_path, &scan) != 0 || scan.walk == nullptr) breach("a readable file failed");
    const auto file_size = static_cast<int64_t>(size);
    if (nr_movie_walk_file_size(scan.walk) != file_size) breach("wrong file size");
    check_walk(scan.walk, file_size);
    for (int32_t i = 0; i < scan.count; ++i) {
        const NrMovieContainer &c = scan.containers[i];
        // The subtraction form keeps offset plus size from overflowing.
        if (c.offset < 0 || c.size <= 0 || c.size > file_size - c.offset) breach("container outside the file");
        char *place = nr_movie_container_place(&scan, i);
        if (place == nullptr || place[0] == 0) breach("container without a place");
        std::free(place);
        QTAtomContainer container = nullptr;
        if (nr_read_movie_container(&scan, i, &container) != 0) breach("a found container could not be read");
        // The file holds exactly the input bytes, so the container is compared straight against
        // data at its offset.
        if (GetHandleSize(container) != c.size || std::memcmp(*container, data + c.offset, c.size) != 0)
            breach("container bytes differ from the file");
        const auto *bytes = reinterpret_cast<const unsigned char *>(*container);
        if (c.sound) {
            if (!ContainerWellFormed(bytes, static_cast<size_t>(c.size), true)) breach("unsound container called sound");
            int atoms = 0;
            const NRWalkVisitor visitor = {count_atoms, nullptr, nullptr};
            // count_atoms runs once per atom entered. A sound container must walk with result 0
            // and yield at least one atom.
            if (nr_walk_container(container, &visitor, &atoms) != 0 || atoms == 0) breach("sound container walks with damage");
        }
        QTDisposeAtomContainer(container);
    }
    nr_dispose_movie_scan(&scan);
    return 0;
}
