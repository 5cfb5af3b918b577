// movie_containers.cpp - finding the atom containers inside a movie, on the
// movie walk (movie_walk.cpp).
//
// A container lives in a movie in three kinds of places:
//   - the samples of a track whose media handler stores one container per
//     sample (see kContainerHandlers), every one of them;
//   - any other sample that reads as one complete, sound container (effect
//     tracks keep theirs in samples of a video media, so only their bytes
//     tell them apart);
//   - track-level atoms: the payload of a leaf atom of the track (a sprite
//     track keeps its properties in moov/trak/mdia/minf/code), or the data
//     after a sample description's 16-byte header; found when they read as
//     one sound container.
// A container in a file starts with 10 reserved zero bytes and a 2-byte lock
// count, then its root atom, whose size plus 12 is the container's size.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "pellorkit.h"
#include "toolbox/toolbox.h"
#include "toolbox/byteorder.h"

namespace {

constexpr int64_t kContainerHeader = 12;
constexpr int64_t kAtomHeader = 20;
constexpr int64_t kSampleDescriptionHeader = 16;

// Media handlers whose every sample is an atom container: sprite ('sprt'),
// tween ('twen'), panorama ('pano') and QTVR node ('qtvr') media.
constexpr OSType kContainerHandlers[] = {0x73707274, 0x7477656e, 0x70616e6f, 0x71747672};

// Atoms of a track that are structure or sample tables, never a container.
constexpr OSType kNotContainers[] = {
    0x7472616b /* trak */, 0x6d646961 /* mdia */, 0x6d696e66 /* minf */, 0x7374626c /* stbl */,
    0x73747364 /* stsd */, 0x7374737a /* stsz */, 0x73747363 /* stsc */, 0x7374636f /* stco */,
    0x636f3634 /* co64 */, 0x73747473 /* stts */, 0x73747373 /* stss */, 0x746b6864 /* tkhd */,
    0x6d646864 /* mdhd */, 0x68646c72 /* hdlr */};

bool listed(OSType type, const OSType *table, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (table[i] == type) return true;
    return false;
}

// True when the first bytes at offset could begin a container of `size`
// bytes: reserved bytes zero and the root filling the rest exactly. Reads
// 32 bytes at most.
bool looks_like_container(NRMovieWalk walk, int64_t offset, int64_t size) {
    if (size < kContainerHeader + kAtomHeader || size > INT32_MAX) return false;
    unsigned char head[kContainerHeader + kAtomHeader];
    if (nr_movie_walk_read(walk, offset, sizeof head, head) != noErr) return false;
    for (int i = 0; i < 10; ++i)
        if (head[i] != 0) return false;
    return static_cast<int64_t>(tb_read32(head + kContainerHeader)) + kContainerHeader == size;
}

// Reads the bytes and checks them; false when they cannot be read.
bool read_is_sound(NRMovieWalk walk, int64_t offset, int64_t size, bool *sound) {
    *sound = false;
    if (size <= 0 || size > INT32_MAX) return true;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (nr_movie_walk_read(walk, offset, static_cast<int32_t>(size), bytes.data()) != noErr) return false;
    *sound = nr_is_sound_container(bytes.data(), size) == 1;
    return true;
}

struct Finder {
    NRMovieWalk walk;
    std::vector<NrMovieContainer> found;
    // Soundness of byte ranges already read: chunks may share their bytes,
    // and a hostile file must not make the scan read the same bytes over
    // and over.
    std::map<std::pair<int64_t, int64_t>, bool> checked;

    bool is_sound(int64_t offset, int64_t size) {
        const auto key = std::make_pair(offset, size);
        const auto it = checked.find(key);
        if (it != checked.end()) return it->second;
        bool sound = false;
        if (!read_is_sound(walk, offset, size, &sound)) return false;
        checked.emplace(key, sound);
        return sound;
    }

    void add(const NRMovieTrackInfo &t, uint32_t sample, int32_t atom, int32_t description, int64_t offset,
             int64_t size, bool sound) {
        found.push_back(NrMovieContainer{t.number, t.handlerType, sample, atom, description, offset, size,
                                         sound ? 1 : 0});
    }

    // A place that may hold a container: kept only when it is a sound one.
    void probe(const NRMovieTrackInfo &t, uint32_t sample, int32_t atom, int32_t description, int64_t offset,
               int64_t size) {
        if (looks_like_container(walk, offset, size) && is_sound(offset, size))
            add(t, sample, atom, description, offset, size, true);
    }

    void track(const NRMovieTrackInfo &t) {
        const int32_t atoms = nr_movie_walk_atom_count(walk);
        NRMovieWalkAtom a;
        for (int32_t i = t.trakAtom + 1; i < atoms && nr_movie_walk_atom(walk, i, &a) == noErr && a.track == t.number;
             ++i) {
            if (!listed(a.type, kNotContainers, std::size(kNotContainers)))
                probe(t, 0, i, 0, a.offset + a.headerSize, a.size - a.headerSize);
            if (a.type == 0x73747364 /* stsd */) {
                for (int32_t d = 1; d <= t.descriptionCount; ++d) {
                    int64_t offset = 0;
                    int64_t size = 0;
                    if (nr_movie_walk_description(walk, t.number, d, &offset, &size, nullptr) == noErr &&
                        size > kSampleDescriptionHeader)
                        probe(t, 0, i, d, offset + kSampleDescriptionHeader, size - kSampleDescriptionHeader);
                }
            }
        }
        const bool all = nr_handler_stores_containers(t.handlerType) == 1;
        for (uint32_t n = 1; n <= t.sampleCount; ++n) {
            int64_t offset = 0;
            int64_t size = 0;
            if (nr_movie_walk_sample(walk, t.number, n, &offset, &size) != noErr) break;
            // An empty sample holds nothing, whatever the handler.
            if (size == 0) continue;
            if (all) {
                add(t, n, -1, 0, offset, size, is_sound(offset, size));
            } else {
                probe(t, n, -1, 0, offset, size);
            }
        }
    }
};

}  // namespace

extern "C" {

int nr_handler_stores_containers(OSType handler) {
    return listed(handler, kContainerHandlers, std::size(kContainerHandlers)) ? 1 : 0;
}

int nr_is_sound_container(const void *bytes, int64_t size) {
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || size < kContainerHeader + kAtomHeader) return 0;
    const int64_t root_size = tb_read32(b + kContainerHeader);
    if (root_size < kAtomHeader || kContainerHeader + root_size != size) return 0;
    // Atoms whose children are still to be checked, with their depth.
    struct Pending {
        int64_t offset;
        int depth;
    };
    std::vector<Pending> parents{{kContainerHeader, 0}};
    while (!parents.empty()) {
        const Pending p = parents.back();
        parents.pop_back();
        const int64_t end = p.offset + tb_read32(b + p.offset);
        const unsigned count = tb_read16(b + p.offset + 14);
        if (count == 0) continue;
        if (p.depth >= kQTMaxAtomNesting) return 0;
        int64_t pos = p.offset + kAtomHeader;
        for (unsigned i = 0; i < count; ++i) {
            if (end - pos < kAtomHeader) return 0;
            const int64_t s = tb_read32(b + pos);
            if (s < kAtomHeader || s > end - pos) return 0;
            parents.push_back({pos, p.depth + 1});
            pos += s;
        }
        if (pos != end) return 0;
    }
    return 1;
}

int nr_find_movie_containers(const char *path, NrMovieScan *scan) {
    if (scan == nullptr) return paramErr;
    *scan = NrMovieScan{nullptr, nullptr, 0};
    NRMovieWalk walk = nullptr;
    // The walk reports why it could not open the file.
    const int opened = nr_movie_walk_open(path, &walk);
    if (opened < 0) return opened;
    Finder finder{walk, {}, {}};
    try {
        const int32_t tracks = nr_movie_walk_track_count(walk);
        for (int32_t n = 1; n <= tracks; ++n) {
            NRMovieTrackInfo t;
            if (nr_movie_walk_track(walk, n, &t) == noErr) finder.track(t);
        }
    } catch (const std::bad_alloc &) {
        nr_movie_walk_dispose(walk);
        NR_ERROR("out of memory listing the containers");
        return memFullErr;
    }
    NrMovieContainer *list = nullptr;
    if (!finder.found.empty()) {
        list = static_cast<NrMovieContainer *>(std::malloc(finder.found.size() * sizeof *list));
        if (list == nullptr) {
            nr_movie_walk_dispose(walk);
            NR_ERROR("out of memory listing the containers");
            return memFullErr;
        }
        std::memcpy(list, finder.found.data(), finder.found.size() * sizeof *list);
    }
    *scan = NrMovieScan{walk, list, static_cast<int32_t>(finder.found.size())};
    return 0;
}

void nr_dispose_movie_scan(NrMovieScan *scan) {
    if (scan == nullptr) return;
    nr_movie_walk_dispose(scan->walk);
    std::free(scan->containers);
    *scan = NrMovieScan{nullptr, nullptr, 0};
}

int nr_read_movie_container(const NrMovieScan *scan, int32_t index, QTAtomContainer *container) {
    if (container == nullptr) return paramErr;
    *container = nullptr;
    if (scan == nullptr || index < 0 || index >= scan->count) {
        NR_ERROR("no such container in the movie");
        return paramErr;
    }
    const NrMovieContainer &c = scan->containers[index];
    OSErr err = noErr;
    if (c.sample != 0) {
        err = nr_movie_walk_read_sample(scan->walk, c.track, c.sample, container);
        if (err < 0) NR_ERROR("nr_movie_walk_read_sample");
        return err;
    }
    if (c.size > INT32_MAX) {
        NR_ERROR("container too large to read");
        return memFullErr;
    }
    Handle h = NewHandle(static_cast<Size>(c.size));
    if ((err = MemError()) < 0 || h == nullptr) {
        NR_ERROR("NewHandle");
        return err < 0 ? err : static_cast<OSErr>(memFullErr);
    }
    if ((err = nr_movie_walk_read(scan->walk, c.offset, static_cast<int32_t>(c.size), *h)) < 0) {
        NR_ERROR("nr_movie_walk_read");
        DisposeHandle(h);
        return err;
    }
    *container = h;
    return 0;
}

char *nr_movie_container_place(const NrMovieScan *scan, int32_t index) {
    if (scan == nullptr || index < 0 || index >= scan->count) return nullptr;
    const NrMovieContainer &c = scan->containers[index];
    if (c.sample != 0) return nr_sprintf("sample %u", c.sample);
    // The atom's path, from the top level down.
    std::string path;
    NRMovieWalkAtom a;
    for (int32_t i = c.atom; i >= 0 && nr_movie_walk_atom(scan->walk, i, &a) == noErr; i = a.parent) {
        char *type = o2c(a.type);
        path.insert(0, path.empty() ? std::string(type) : std::string(type) + "/");
        std::free(type);
    }
    if (c.description != 0) path += "[" + std::to_string(c.description) + "]";
    return nr_sprintf("%s", path.c_str());
}

}  // extern "C"
