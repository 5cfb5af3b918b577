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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/core/sound.h"
#include "pellorkit/document/document.h"
#include "pellorkit/movie/movie_write.h"
#include "toolbox/toolbox.h"
#include "toolbox/atom_layout.h"
#include "toolbox/byteorder.h"

namespace {

constexpr int64_t kContainerHeader = 12;
constexpr int64_t kAtomHeader = 20;
constexpr int64_t kSampleDescriptionHeader = 16;
constexpr char kOutOfMemory[] = "out of memory listing the containers";
constexpr char kNoSuchContainer[] = "no such container in the movie";

// Where the file layer keeps a file's type and creator codes (its first 8
// of 32 bytes), as toolbox/files.cpp writes them.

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
    TBAtomHeader root;
    if (tb_atom_at(TBAtomBytes{head, sizeof head}, kAtomRootOffset, sizeof head, &root) == kTBAtomNoRoom) return false;
    return static_cast<int64_t>(root.size) + kContainerHeader == size;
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

// A byte range of the movie.
struct Range {
    int64_t offset;
    int64_t size;
    bool operator==(const Range &o) const { return offset == o.offset && size == o.size; }
};

// What is known of a byte range: each answer once read (-1: not yet).
struct Known {
    int32_t index = -1;     // in Finder::found once listed
    int8_t looks = -1;      // looks_like_container()
    int8_t sound = -1;      // read_is_sound(); 0 also when unreadable
};

// The byte ranges met so far, in one flat table (open addressing, kept at
// most half full): a lookup for each of millions of samples must cost no
// more than the step to the sample. Samples are never empty, so size 0
// marks a free slot. Growing moves the entries: a Known* from find() or
// insert() lasts until the next insert().
class RangeTable {
public:
    Known *find(const Range &r) {
        if (slots_.empty()) return nullptr;
        for (size_t i = hash(r) & mask();; i = (i + 1) & mask()) {
            Slot &s = slots_[i];
            if (s.range.size == 0) return nullptr;
            if (s.range == r) return &s.known;
        }
    }
    // The entry for a range that find() did not give.
    Known *insert(const Range &r) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        ++count_;
        return &place(r)->known;
    }
    void clear() {
        std::vector<Slot>().swap(slots_);
        count_ = 0;
    }

private:
    struct Slot {
        Range range{0, 0};
        Known known;
    };
    std::vector<Slot> slots_;
    size_t count_ = 0;

    size_t mask() const { return slots_.size() - 1; }
    static size_t hash(const Range &r) {
        uint64_t h = static_cast<uint64_t>(r.offset) * 0x9e3779b97f4a7c15ull ^
                     static_cast<uint64_t>(r.size) * 0xc2b2ae3d27d4eb4full;
        h ^= h >> 31;
        return static_cast<size_t>(h * 0xff51afd7ed558ccdull >> 17);
    }
    Slot *place(const Range &r) {
        size_t i = hash(r) & mask();
        while (slots_[i].range.size != 0) i = (i + 1) & mask();
        slots_[i].range = r;
        return &slots_[i];
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        for (const Slot &s : old)
            if (s.range.size != 0) place(s.range)->known = s.known;
    }
};

// Ranges checked but not listed are kept up to this many (they fill 24 MiB
// of table at most);
// past it they are checked again when met again, which costs a read but
// no memory. Listed ones are always kept: the list holds them anyway.
constexpr size_t kMostUnlisted = 1u << 18;

struct Finder {
    NRMovieWalk walk;
    std::vector<NrMovieContainer> found;
    // Chunks may share their bytes: a hostile file must not make the scan
    // read the same bytes over and over, nor list them once per sample.
    RangeTable known;
    size_t unlisted = 0;

    bool looks(Known &k, int64_t offset, int64_t size) {
        if (k.looks < 0) k.looks = looks_like_container(walk, offset, size) ? 1 : 0;
        return k.looks == 1;
    }

    bool sound(Known &k, int64_t offset, int64_t size) {
        if (k.sound < 0) {
            bool is = false;
            k.sound = read_is_sound(walk, offset, size, &is) && is ? 1 : 0;
        }
        return k.sound == 1;
    }

    void add(Known &k, const NRMovieTrackInfo &t, uint32_t sample, int32_t atom, int32_t description,
             int64_t offset, int64_t size, bool is_sound) {
        k.index = static_cast<int32_t>(found.size());
        found.push_back(NrMovieContainer{t.number, t.handlerType, sample, atom, description, offset, size,
                                         is_sound ? 1 : 0, 1});
    }

    // A track-level place that may hold a container: kept only when it is a
    // sound one. Every such place is an atom of its own, met once.
    void probe_atom(const NRMovieTrackInfo &t, int32_t atom, int32_t description, int64_t offset, int64_t size) {
        Known k;
        if (looks(k, offset, size) && sound(k, offset, size))
            add(k, t, 0, atom, description, offset, size, true);
    }

    // One sample: a use of a container already listed, or a new container
    // (every one when the handler says so, else a sound one).
    void sample(const NRMovieTrackInfo &t, uint32_t n, int64_t offset, int64_t size, bool all) {
        const Range r{offset, size};
        Known *entry = known.find(r);
        if (entry != nullptr && entry->index >= 0) {
            ++found[static_cast<size_t>(entry->index)].uses;
            return;
        }
        if (entry == nullptr && unlisted < kMostUnlisted) {
            entry = known.insert(r);
            ++unlisted;
        }
        Known scratch;
        Known &k = entry != nullptr ? *entry : scratch;
        if (all) {
            add(k, t, n, -1, 0, offset, size, sound(k, offset, size));
        } else if (looks(k, offset, size) && sound(k, offset, size)) {
            add(k, t, n, -1, 0, offset, size, true);
        } else {
            return;
        }
        if (entry == nullptr) *known.insert(r) = k;
        else --unlisted;
    }

    void track(const NRMovieTrackInfo &t) {
        const int32_t atoms = nr_movie_walk_atom_count(walk);
        NRMovieWalkAtom a;
        for (int32_t i = t.trakAtom + 1; i < atoms && nr_movie_walk_atom(walk, i, &a) == noErr && a.track == t.number;
             ++i) {
            if (!listed(a.type, kNotContainers, std::size(kNotContainers)))
                probe_atom(t, i, 0, a.offset + a.headerSize, a.size - a.headerSize);
            if (a.type == 0x73747364 /* stsd */) {
                for (int32_t d = 1; d <= t.descriptionCount; ++d) {
                    int64_t offset = 0;
                    int64_t size = 0;
                    if (nr_movie_walk_description(walk, t.number, d, &offset, &size, nullptr) == noErr &&
                        size > kSampleDescriptionHeader)
                        probe_atom(t, i, d, offset + kSampleDescriptionHeader, size - kSampleDescriptionHeader);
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
            sample(t, n, offset, size, all);
        }
    }
};

// The first fault that makes the bytes no sound container, with its offset
// in them; empty for sound bytes. The checks of nr_is_sound_container().
std::string fault_of(const unsigned char *b, int64_t size, int64_t *at) {
    const nr::SoundFault f = nr::sound_fault(b, size, nr::SoundPolicy::kStrict);
    *at = f.at;
    char text[160];
    const auto ll = [](int64_t v) { return static_cast<long long>(v); };
    switch (f.kind) {
    case nr::SoundFault::kNone: return std::string();
    case nr::SoundFault::kTooShort:
        std::snprintf(text, sizeof text, "%lld bytes, too few for a container's header and root atom (32)", ll(size));
        break;
    case nr::SoundFault::kRootTooSmall:
        std::snprintf(text, sizeof text, "the root atom claims %lld bytes, fewer than its header", ll(f.claimed));
        break;
    case nr::SoundFault::kRootTooLarge:
        std::snprintf(text, sizeof text, "the root atom claims %lld bytes, more than the %lld after the header",
                      ll(f.claimed), ll(f.left));
        break;
    case nr::SoundFault::kAfterRoot:
        std::snprintf(text, sizeof text, "%lld bytes after the root atom, which ends at %lld", ll(f.left), ll(f.at));
        break;
    case nr::SoundFault::kTooDeep:
        std::snprintf(text, sizeof text, "the atom at %lld has children deeper than %d levels", ll(f.atom),
                      kQTMaxAtomNesting);
        break;
    case nr::SoundFault::kNoRoom:
        std::snprintf(text, sizeof text, "child %u of %u of the atom at %lld: no room for its header", f.index, f.count,
                      ll(f.atom));
        break;
    case nr::SoundFault::kChildSize:
        std::snprintf(text, sizeof text, "child %u of %u of the atom at %lld claims %lld bytes, but %lld are left",
                      f.index, f.count, ll(f.atom), ll(f.claimed), ll(f.left));
        break;
    case nr::SoundFault::kUnused:
        std::snprintf(text, sizeof text, "the children of the atom at %lld leave %lld of its bytes unused", ll(f.atom),
                      ll(f.left));
        break;
    }
    return text;
}

// nr_find_movie_containers(), reporting its failures or handing out the
// reason.
int find_containers_in(NRMovieWalk walk, NrMovieScan *scan, char **reason, bool report);

int find_containers(const char *path, NrMovieScan *scan, char **reason, bool report) {
    if (reason != nullptr) *reason = nullptr;
    if (scan == nullptr) return paramErr;
    *scan = NrMovieScan{nullptr, nullptr, 0};
    NRMovieWalk walk = nullptr;
    // The walk tells why it could not open the file.
    const int opened = report ? nr_movie_walk_open(path, &walk) : nr_movie_walk_open_quiet(path, &walk, reason);
    if (opened < 0) return opened;
    return find_containers_in(walk, scan, reason, report);
}

int find_containers_in(NRMovieWalk walk, NrMovieScan *scan, char **reason, bool report) {
    const auto out_of_memory = [&] {
        nr_movie_walk_dispose(walk);
        if (report) NR_ERROR(kOutOfMemory);
        else nr::set_reason(reason, kOutOfMemory);
        return memFullErr;
    };
    Finder finder{walk, {}, {}, 0};
    try {
        const int32_t tracks = nr_movie_walk_track_count(walk);
        for (int32_t n = 1; n <= tracks; ++n) {
            NRMovieTrackInfo t;
            if (nr_movie_walk_track(walk, n, &t) == noErr) finder.track(t);
        }
    } catch (const std::bad_alloc &) {
        return out_of_memory();
    }
    // The lookup is done with: its memory goes back before the list's copy.
    finder.known.clear();
    NrMovieContainer *list = nullptr;
    if (!finder.found.empty()) {
        list = static_cast<NrMovieContainer *>(std::malloc(finder.found.size() * sizeof *list));
        if (list == nullptr) return out_of_memory();
        std::memcpy(list, finder.found.data(), finder.found.size() * sizeof *list);
    }
    *scan = NrMovieScan{walk, list, static_cast<int32_t>(finder.found.size())};
    return 0;
}

// Reads the index-th container of the scan. Prints nothing: after a
// failure *call is the words of its report (NULL for a NULL container).
int read_container(const NrMovieScan *scan, int32_t index, QTAtomContainer *container, const char **call) {
    *call = nullptr;
    if (container == nullptr) return paramErr;
    *container = nullptr;
    if (scan == nullptr || index < 0 || index >= scan->count) {
        *call = kNoSuchContainer;
        return paramErr;
    }
    const NrMovieContainer &c = scan->containers[index];
    OSErr err = noErr;
    if (c.sample != 0) {
        err = nr_movie_walk_read_sample(scan->walk, c.track, c.sample, container);
        if (err < 0) *call = "nr_movie_walk_read_sample";
        return err;
    }
    if (c.size > INT32_MAX) {
        *call = "container too large to read";
        return memFullErr;
    }
    Handle h = NewHandle(static_cast<Size>(c.size));
    if ((err = MemError()) < 0 || h == nullptr) {
        *call = "NewHandle";
        return err < 0 ? err : static_cast<OSErr>(memFullErr);
    }
    if ((err = nr_movie_walk_read(scan->walk, c.offset, static_cast<int32_t>(c.size), *h)) < 0) {
        *call = "nr_movie_walk_read";
        DisposeHandle(h);
        return err;
    }
    *container = h;
    return 0;
}

}  // namespace

namespace nr {

int find_containers_in(NRMovieWalk walk, NrMovieScan *scan, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (scan == nullptr) {
        nr_movie_walk_dispose(walk);
        return paramErr;
    }
    *scan = NrMovieScan{nullptr, nullptr, 0};
    return ::find_containers_in(walk, scan, reason, false);
}

}  // namespace nr

extern "C" {

int nr_handler_stores_containers(OSType handler) {
    return listed(handler, kContainerHandlers, std::size(kContainerHandlers)) ? 1 : 0;
}

int nr_is_sound_container(const void *bytes, int64_t size) {
    int64_t at = 0;
    return fault_of(static_cast<const unsigned char *>(bytes), size, &at).empty() ? 1 : 0;
}

char *nr_container_fault(const void *bytes, int64_t size, int64_t *offset) {
    int64_t at = 0;
    const std::string fault = fault_of(static_cast<const unsigned char *>(bytes), size, &at);
    if (offset != nullptr) *offset = at;
    return fault.empty() ? nullptr : nr::dup(fault);
}

int nr_find_movie_containers_quiet(const char *path, NrMovieScan *scan, char **reason) {
    return find_containers(path, scan, reason, false);
}

int nr_find_movie_containers(const char *path, NrMovieScan *scan) {
    return find_containers(path, scan, nullptr, true);
}

void nr_dispose_movie_scan(NrMovieScan *scan) {
    if (scan == nullptr) return;
    nr_movie_walk_dispose(scan->walk);
    std::free(scan->containers);
    *scan = NrMovieScan{nullptr, nullptr, 0};
}

int nr_read_movie_container_quiet(const NrMovieScan *scan, int32_t index, QTAtomContainer *container,
                                  char **reason) {
    if (reason != nullptr) *reason = nullptr;
    const char *call = nullptr;
    const int status = read_container(scan, index, container, &call);
    // A bad index has its own words; the rest are the file's or memory's.
    if (status < 0) nr::set_reason(reason, call == kNoSuchContainer ? call : nr::os_words(static_cast<OSErr>(status)));
    return status;
}

int nr_read_movie_container(const NrMovieScan *scan, int32_t index, QTAtomContainer *container) {
    const char *call = nullptr;
    const int status = read_container(scan, index, container, &call);
    if (status < 0 && call != nullptr) NR_ERROR(call);
    return status;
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

int32_t nr_movie_container_family(const NrMovieContainer *container) {
    if (container == nullptr) return kNRFamilyUnknown;
    const NrMovieContainer &c = *container;
    constexpr OSType kSprite = tb_fourcc("sprt"), kTween = tb_fourcc("twen"), kVideo = tb_fourcc("vide");
    if (c.sample != 0) {
        if (c.handler_type == kSprite) return kNRFamilySpriteSample;
        if (c.handler_type == kTween) return kNRFamilyTween;
        if (c.handler_type == kVideo) return kNRFamilyEffect;
        return kNRFamilyUnknown;
    }
    // A sprite track keeps its properties in an atom of the track, never in
    // a sample description's extension.
    if (c.handler_type == kSprite && c.atom >= 0 && c.description == 0) return kNRFamilySpriteTrack;
    return kNRFamilyUnknown;
}

int nr_save_new_container(QTAtomContainer container, const char *folder, const char *name, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (container == nullptr || folder == nullptr || name == nullptr || name[0] == '\0' ||
        std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        nr::set_reason(reason, "no container, or no file name in a folder");
        return paramErr;
    }
    int16_t ref = -1;
    OSErr err = FSpCreateNewIn(folder, name, kSettingsCreator, kSettingsFileType, &ref);
    if (err == dupFNErr) {
        const std::string at = std::string(folder) + "/" + name;
        nr::set_reason(reason, TBPathKind(at.c_str(), 0) == kTBSymbolicLink
                                   ? "a symbolic link has that name, and a save never follows one"
                                   : "the file exists, and a save never replaces one");
        return err;
    }
    if (err == noErr) {
        int32_t count = static_cast<int32_t>(nr_document_size(container));
        err = count > 0 ? FSWrite(ref, &count, *container) : static_cast<OSErr>(noErr);
        // A file this call could not finish goes again.
        if (err != noErr) FSClose(ref);
        else err = FSCloseReplacing(ref);
    }
    if (err != noErr) nr::set_reason(reason, std::strerror(TBSystemErrorOf(err)));
    return err;
}

}  // extern "C"
