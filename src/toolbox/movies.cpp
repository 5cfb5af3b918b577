// movies.cpp - the minimal movie toolbox: starting it, opening movie files,
// making a movie from the movie atom in a file's data fork, and the movie
// walk: a checked walk over a movie's atoms down to its sample tables, which
// finds every sample without loading the file.
//
// A movie file is a sequence of top-level atoms, each one:
//
//   offset  size  meaning
//   0       4     size of the atom in bytes, header included (big-endian);
//                 1: a 64-bit size follows the type; 0: up to the end of the
//                 enclosing atom (at the top level: of the file)
//   4       4     type, a four-character code
//   8       8     the 64-bit size, only when the 32-bit size is 1
//
// The movie is the first 'moov' atom. Its children have the same header;
// among them the first 'mvhd' (movie header) gives the time scale and the
// duration, and every 'trak' is one track. The header's payload:
//
//   version 0: version(1) flags(3) created(4) modified(4) time scale(4) duration(4) ...
//   version 1: version(1) flags(3) created(8) modified(8) time scale(4) duration(8) ...
//
// The atoms of a track that the walk reads (payload offsets; every payload
// starts with version(1) flags(3)):
//
//   moov/trak/tkhd            4 created, 4 modified, 4 track ID (version 1: 8, 8, 4)
//   moov/trak/mdia/mdhd       4 created, 4 modified, 4 time scale (version 1: 8, 8, 4)
//   moov/trak/mdia/hdlr       4 component type, 4 subtype: the media handler
//                             ('sprt', 'text', 'vide'...), 4 manufacturer, ...
//   .../minf/stbl/stsd        4 entry count, then sample descriptions, each:
//                             4 size (at least 16), 4 data format, 6 reserved,
//                             2 data reference index, then format-specific data
//   .../minf/stbl/stsz        4 sample size (0: a table follows), 4 sample
//                             count, then that many 4-byte sizes
//   .../minf/stbl/stsc        4 entry count, then 12-byte entries: first chunk
//                             (1-based, increasing), samples per chunk,
//                             sample description ID
//   .../minf/stbl/stco        4 entry count, then 4-byte chunk offsets
//   .../minf/stbl/co64        4 entry count, then 8-byte chunk offsets
//
// A chunk is a run of samples stored back to back from its offset; the
// sample-to-chunk entry whose first chunk is the last at or before a chunk
// gives its number of samples. Samples are numbered from 1 across the chunks
// in order, and the n-th size of 'stsz' is the n-th sample's.
//
// NewMovieFromFile checks every size against the file (top level) or the
// enclosing atom; a size that runs past either, or is smaller than its own
// header, makes the whole movie invalid. The walk instead keeps what it met
// before the first damage and describes the damage. Nothing is read outside
// the file.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "toolbox/internal.h"
#include "toolbox/toolbox.h"

struct MovieRecord {
    TimeScale time_scale;
    TimeValue duration;
    int32_t track_count;
    bool active;
};

namespace {

bool g_movies_entered = false;

// A data-fork movie has no resource: its ID comes back as -1.
constexpr int16_t kMovieInDataForkResID = -1;

constexpr uint32_t kMoov = 0x6d6f6f76;  // 'moov'
constexpr uint32_t kMvhd = 0x6d766864;  // 'mvhd'
constexpr uint32_t kTrak = 0x7472616b;  // 'trak'

// Reference numbers handed out by OpenMovieFile and not yet closed; only
// these may be read as movies or closed as movie files.
std::set<int16_t> &open_movie_files() {
    static std::set<int16_t> files;
    return files;
}

// Reads exactly count bytes at offset; a short file gives eofErr.
OSErr read_at(int16_t ref, int64_t offset, int32_t count, unsigned char *dst) {
    if (offset < 0 || offset > INT32_MAX) return invalidMovie;
    OSErr err = SetFPos(ref, fsFromStart, static_cast<int32_t>(offset));
    if (err != noErr) return err;
    int32_t n = count;
    return FSRead(ref, &n, dst);
}

struct AtomHeader {
    uint32_t type;
    int64_t size;         // whole atom, header included
    int32_t header_size;  // 8 or 16
};

// Decodes the atom header at `offset` of a region that ends at `end`; the
// header bytes are fetched by `fetch(offset, count, dst)`. Fails with
// invalidMovie when the header or the atom does not fit in the region.
template <typename Fetch>
OSErr read_header(int64_t offset, int64_t end, Fetch fetch, AtomHeader *h) {
    if (end - offset < 8) return invalidMovie;
    unsigned char bytes[16];
    OSErr err = fetch(offset, 8, bytes);
    if (err != noErr) return err;
    const uint32_t size32 = tb_read32(bytes);
    h->type = tb_read32(bytes + 4);
    h->header_size = 8;
    if (size32 == 1) {
        if (end - offset < 16) return invalidMovie;
        err = fetch(offset + 8, 8, bytes + 8);
        if (err != noErr) return err;
        const uint64_t size64 =
            (static_cast<uint64_t>(tb_read32(bytes + 8)) << 32) | tb_read32(bytes + 12);
        h->header_size = 16;
        if (size64 > static_cast<uint64_t>(end - offset)) return invalidMovie;
        h->size = static_cast<int64_t>(size64);
    } else if (size32 == 0) {
        h->size = end - offset;
    } else {
        h->size = size32;
    }
    if (h->size < h->header_size || h->size > end - offset) return invalidMovie;
    return noErr;
}

// Fills the record from the payload of a 'moov' atom.
OSErr parse_movie_atom(const std::vector<unsigned char> &moov, MovieRecord *movie) {
    const int64_t end = static_cast<int64_t>(moov.size());
    auto fetch = [&moov, end](int64_t offset, int32_t count, unsigned char *dst) -> OSErr {
        if (offset < 0 || count < 0 || count > end - offset) return invalidMovie;
        std::copy_n(moov.begin() + offset, count, dst);
        return noErr;
    };
    bool have_header = false;
    int32_t tracks = 0;
    for (int64_t offset = 0; offset < end;) {
        AtomHeader h;
        const OSErr err = read_header(offset, end, fetch, &h);
        if (err != noErr) return err;
        const std::span<const unsigned char> payload(
            moov.data() + offset + h.header_size, static_cast<size_t>(h.size - h.header_size));
        const size_t payload_size = payload.size();
        if (h.type == kTrak) {
            ++tracks;
        } else if (h.type == kMvhd && !have_header) {
            if (payload_size < 4) return invalidMovie;
            uint64_t scale = 0;
            uint64_t duration = 0;
            if (payload[0] == 0) {
                if (payload_size < 20) return invalidMovie;
                scale = tb_read32(&payload[12]);
                duration = tb_read32(&payload[16]);
            } else if (payload[0] == 1) {
                if (payload_size < 32) return invalidMovie;
                scale = tb_read32(&payload[20]);
                duration = (static_cast<uint64_t>(tb_read32(&payload[24])) << 32) |
                           tb_read32(&payload[28]);
            } else {
                return invalidMovie;
            }
            // A movie without a time scale has no time; one whose scale or
            // duration does not fit the 32-bit values handed out cannot be
            // described truthfully.
            if (scale == 0 || scale > INT32_MAX || duration > INT32_MAX) return invalidMovie;
            movie->time_scale = static_cast<TimeScale>(scale);
            movie->duration = static_cast<TimeValue>(duration);
            have_header = true;
        }
        offset += h.size;
    }
    if (!have_header) return invalidMovie;
    movie->track_count = tracks;
    return noErr;
}

// Walks every top-level atom of the file and reads the first 'moov' whole.
OSErr read_movie(int16_t ref, MovieRecord *movie) {
    int32_t eof = 0;
    OSErr err = GetEOF(ref, &eof);
    if (err != noErr) return err;
    auto fetch = [ref](int64_t offset, int32_t count, unsigned char *dst) {
        return read_at(ref, offset, count, dst);
    };
    bool have_movie = false;
    for (int64_t offset = 0; offset < eof;) {
        AtomHeader h;
        err = read_header(offset, eof, fetch, &h);
        if (err != noErr) return err;
        if (h.type == kMoov && !have_movie) {
            // Both fit in 32 bits: the atom lies inside a file shorter than 2 GiB.
            const int32_t payload_size = static_cast<int32_t>(h.size - h.header_size);
            std::vector<unsigned char> moov;
            try {
                moov.resize(static_cast<size_t>(payload_size));
            } catch (const std::bad_alloc &) {
                return memFullErr;
            }
            if (payload_size > 0) {
                err = read_at(ref, offset + h.header_size, payload_size, moov.data());
                if (err != noErr) return err;
            }
            err = parse_movie_atom(moov, movie);
            if (err != noErr) return err;
            have_movie = true;
        }
        offset += h.size;
    }
    return have_movie ? noErr : invalidMovie;
}

}  // namespace

extern "C" {

OSErr EnterMovies(void) {
    g_movies_entered = true;
    return noErr;
}

void ExitMovies(void) { g_movies_entered = false; }

// Opens the file's data fork; permission 0 (the current permission) reads.
// *resRefNum is -1 after a failure.
OSErr OpenMovieFile(const FSSpec *fileSpec, int16_t *resRefNum, int8_t permission) {
    if (resRefNum == nullptr) return paramErr;
    *resRefNum = -1;
    if (fileSpec == nullptr) return paramErr;
    int16_t ref = -1;
    const OSErr err = FSpOpenDF(fileSpec, permission, &ref);
    if (err != noErr) return err;
    try {
        open_movie_files().insert(ref);
    } catch (const std::bad_alloc &) {
        FSClose(ref);
        return memFullErr;
    }
    *resRefNum = ref;
    return noErr;
}

// Makes a movie from the file's first movie atom. The movie keeps no hold on
// the file, so the file may be closed at once. *resId comes back as the ID
// of the data-fork movie whatever it held; a resource name, when asked for,
// comes back empty. *theMovie is null after any failure: rfNumErr for a
// reference that is not an open movie file, invalidMovie for a file without
// a movie or with a damaged one, or the File Manager's status.
OSErr NewMovieFromFile(Movie *theMovie, int16_t resRefNum, int16_t *resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean *dataRefWasChanged) {
    if (theMovie == nullptr) return paramErr;
    *theMovie = nullptr;
    if (dataRefWasChanged != nullptr) *dataRefWasChanged = 0;
    if (open_movie_files().count(resRefNum) == 0) return rfNumErr;

    MovieRecord record{};
    const OSErr err = read_movie(resRefNum, &record);
    if (err != noErr) return err;
    record.active = (newMovieFlags & newMovieActive) != 0;
    auto *movie = new (std::nothrow) MovieRecord(record);
    if (movie == nullptr) return memFullErr;
    if (resId != nullptr) *resId = kMovieInDataForkResID;
    if (resName != nullptr) resName[0] = 0;
    *theMovie = movie;
    return noErr;
}

// Closes a file that OpenMovieFile opened; any other number (0 included)
// gives rfNumErr and closes nothing. Movies made from the file stay usable.
OSErr CloseMovieFile(int16_t resRefNum) {
    auto &files = open_movie_files();
    const auto it = files.find(resRefNum);
    if (it == files.end()) return rfNumErr;
    files.erase(it);
    return FSClose(resRefNum);
}

void DisposeMovie(Movie theMovie) { delete theMovie; }

TimeScale GetMovieTimeScale(Movie theMovie) {
    return theMovie != nullptr ? theMovie->time_scale : 0;
}

TimeValue GetMovieDuration(Movie theMovie) {
    return theMovie != nullptr ? theMovie->duration : 0;
}

int32_t GetMovieTrackCount(Movie theMovie) {
    return theMovie != nullptr ? theMovie->track_count : 0;
}

Boolean GetMovieActive(Movie theMovie) {
    return theMovie != nullptr && theMovie->active ? 1 : 0;
}

}  // extern "C"

// ---- the movie walk -----------------------------------------------------

namespace {

constexpr uint32_t kMdia = 0x6d646961;  // 'mdia'
constexpr uint32_t kMinf = 0x6d696e66;  // 'minf'
constexpr uint32_t kStbl = 0x7374626c;  // 'stbl'
constexpr uint32_t kTkhd = 0x746b6864;  // 'tkhd'
constexpr uint32_t kMdhd = 0x6d646864;  // 'mdhd'
constexpr uint32_t kHdlr = 0x68646c72;  // 'hdlr'
constexpr uint32_t kStsd = 0x73747364;  // 'stsd'
constexpr uint32_t kStsz = 0x7374737a;  // 'stsz'
constexpr uint32_t kStsc = 0x73747363;  // 'stsc'
constexpr uint32_t kStco = 0x7374636f;  // 'stco'
constexpr uint32_t kCo64 = 0x636f3634;  // 'co64'

// Sample descriptions kept per track; a track rarely has more than one.
constexpr size_t kMaxDescriptions = 64;

// One table of fixed-size entries inside its atom, already clamped to it.
struct Table {
    bool present = false;
    int64_t atom = 0;     // offset of the table's atom, for damage reports
    int64_t entries = 0;  // offset of the first entry
    uint32_t count = 0;   // entries that lie inside the atom
    int32_t width = 0;    // bytes per entry
};

struct Description {
    int64_t offset;
    int64_t size;
    OSType format;
};

struct Track {
    MovieTrackInfo info{};
    uint32_t uniform_size = 0;  // 'stsz' sample size: 0 when the table gives each
    Table stsz, stsc, chunks;   // chunks: the first 'stco' or 'co64'
    std::vector<Description> descriptions;
    bool cut = false;  // the tree walk stopped inside this track
};

// A few kilobytes of one table, read at once so that entries read in order
// cost one pread per window.
struct Window {
    int64_t start = -1;
    int32_t length = 0;
    unsigned char bytes[4096];
};

// Where the walk stands in one track's samples: sample `next` (0-based) is
// the next to hand out, in chunk `chunk` (1-based, 0 before the first) with
// `left` samples to go, at byte `pos`.
struct Cursor {
    int32_t track = 0;
    uint32_t next = 0;
    uint32_t chunk = 0;
    uint32_t entry = 0;  // the sample-to-chunk entry of `chunk`
    uint32_t left = 0;
    int64_t pos = 0;
};

struct Span {
    int64_t begin;
    int64_t end;
};

}  // namespace

struct MovieWalkRecord {
    int fd = -1;
    int64_t file_size = 0;
    bool have_movie = false;  // the first 'moov' has been met
    MovieDamage damage{};
    std::vector<MovieWalkAtom> atoms;
    std::vector<Span> top_level;  // extents of the top-level atoms, in order
    std::vector<Track> tracks;
    Cursor cursor;
    Window stsz_window, stsc_window, chunk_window;
};

namespace {

void set_damage(MovieDamage *d, OSErr status, int64_t offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Keeps the first damage only.
void set_damage(MovieDamage *d, OSErr status, int64_t offset, const char *format, ...) {
    if (d->status != noErr) return;
    d->status = status;
    d->offset = offset;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(d->text, sizeof d->text, format, ap);
    va_end(ap);
}

// The printable text of a type for damage lines.
struct TypeText {
    char text[5];
    explicit TypeText(uint32_t type) {
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(type >> (24 - 8 * i));
            text[i] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
        }
        text[4] = 0;
    }
};

// Reads exactly count bytes at a 64-bit offset: eofErr when the file ends
// first, ioErr when the read fails.
OSErr pread_all(int fd, int64_t offset, int64_t count, void *dst) {
    auto *p = static_cast<unsigned char *>(dst);
    while (count > 0) {
        const size_t want = count > (1 << 30) ? size_t{1} << 30 : static_cast<size_t>(count);
        const ssize_t n = ::pread(fd, p, want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ioErr;
        if (n == 0) return eofErr;
        p += n;
        offset += n;
        count -= n;
    }
    return noErr;
}

// The index-th entry's 32-bit word `word` of a table (entries in the file,
// checked to lie inside their atom when the table was read).
OSErr table_word(MovieWalkRecord &w, Window &win, const Table &t, uint32_t index, int word,
                 uint32_t *value) {
    const int64_t pos = t.entries + static_cast<int64_t>(index) * t.width + 4 * word;
    if (pos < win.start || pos + 4 > win.start + win.length) {
        const int64_t end = t.entries + static_cast<int64_t>(t.count) * t.width;
        const int64_t len = std::min<int64_t>(sizeof win.bytes, end - pos);
        win.start = -1;
        if (len < 4) return paramErr;
        const OSErr err = pread_all(w.fd, pos, len, win.bytes);
        if (err != noErr) return err;
        win.start = pos;
        win.length = static_cast<int32_t>(len);
    }
    *value = tb_read32(win.bytes + (pos - win.start));
    return noErr;
}

OSErr chunk_offset(MovieWalkRecord &w, const Table &t, uint32_t index, uint64_t *offset) {
    uint32_t hi = 0;
    uint32_t lo = 0;
    OSErr err = noErr;
    if (t.width == 8 && (err = table_word(w, w.chunk_window, t, index, 0, &hi)) != noErr) return err;
    if ((err = table_word(w, w.chunk_window, t, index, t.width == 8 ? 1 : 0, &lo)) != noErr) return err;
    *offset = (static_cast<uint64_t>(hi) << 32) | lo;
    return noErr;
}

// The end of the top-level atom that holds the byte at pos, or of the file
// when none does (past damage, or in the gap of a short walk).
int64_t holder_end(const MovieWalkRecord &w, int64_t pos) {
    const auto it = std::upper_bound(w.top_level.begin(), w.top_level.end(), pos,
                                     [](int64_t p, const Span &s) { return p < s.begin; });
    if (it != w.top_level.begin()) {
        const Span &s = *(it - 1);
        if (pos < s.end) return s.end;
    }
    return w.file_size;
}

// Hands out the cursor's next sample. A read failure gives its status; a
// chunk offset past the file, or a sample past the data holding it, gives
// the damage (in *damage) and its status. The cursor must not go past the
// samples the tables place.
OSErr advance(MovieWalkRecord &w, Track &t, Cursor &c, int64_t *offset, int64_t *size,
              MovieDamage *damage) {
    OSErr err = noErr;
    while (c.left == 0) {
        if (c.chunk >= t.chunks.count) return paramErr;
        ++c.chunk;
        uint32_t first = 0;
        while (c.entry + 1 < t.stsc.count) {
            if ((err = table_word(w, w.stsc_window, t.stsc, c.entry + 1, 0, &first)) != noErr) return err;
            if (first > c.chunk) break;
            ++c.entry;
        }
        if (t.stsc.count == 0) return paramErr;
        if ((err = table_word(w, w.stsc_window, t.stsc, c.entry, 0, &first)) != noErr) return err;
        uint32_t per_chunk = 0;
        if (first <= c.chunk &&
            (err = table_word(w, w.stsc_window, t.stsc, c.entry, 1, &per_chunk)) != noErr)
            return err;
        c.left = per_chunk;
        if (per_chunk == 0) continue;
        uint64_t at = 0;
        if ((err = chunk_offset(w, t.chunks, c.chunk - 1, &at)) != noErr) return err;
        if (at > static_cast<uint64_t>(w.file_size)) {
            set_damage(damage, chunkPastEndErr,
                       t.chunks.entries + static_cast<int64_t>(c.chunk - 1) * t.chunks.width,
                       "chunk %u of track %d starts at %llu, past the end of the file (%lld bytes)",
                       c.chunk, t.info.number, static_cast<unsigned long long>(at),
                       static_cast<long long>(w.file_size));
            return chunkPastEndErr;
        }
        c.pos = static_cast<int64_t>(at);
    }
    uint32_t bytes = t.uniform_size;
    if (bytes == 0 && (err = table_word(w, w.stsz_window, t.stsz, c.next, 0, &bytes)) != noErr) return err;
    const int64_t end = holder_end(w, c.pos);
    if (static_cast<int64_t>(bytes) > end - c.pos) {
        set_damage(damage, samplePastDataErr,
                   t.uniform_size != 0 ? t.stsz.atom : t.stsz.entries + 4 * static_cast<int64_t>(c.next),
                   "sample %u of track %d (%u bytes at %lld) runs past the data that holds it (ends at %lld)",
                   c.next + 1, t.info.number, bytes, static_cast<long long>(c.pos),
                   static_cast<long long>(end));
        return samplePastDataErr;
    }
    *offset = c.pos;
    *size = bytes;
    c.pos += bytes;
    --c.left;
    ++c.next;
    return noErr;
}

// The samples that the sample-to-chunk and chunk offset tables place.
// A first chunk out of order is damage: the table is cut before it.
uint64_t placed_samples(MovieWalkRecord &w, Track &t) {
    uint64_t total = 0;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < t.stsc.count; ++i) {
        uint32_t first = 0;
        uint32_t per_chunk = 0;
        if (table_word(w, w.stsc_window, t.stsc, i, 0, &first) != noErr ||
            table_word(w, w.stsc_window, t.stsc, i, 1, &per_chunk) != noErr) {
            t.stsc.count = i;
            break;
        }
        if (first <= prev) {
            set_damage(&t.info.damage, invalidMovie, t.stsc.entries + 12 * static_cast<int64_t>(i),
                       "sample-to-chunk entry %u of track %d starts at chunk %u, not after chunk %u",
                       i + 1, t.info.number, first, prev);
            t.stsc.count = i;
            break;
        }
        // The entry covers the chunks up to the next entry's first; a next
        // entry out of order is met (and cut) on the following turn.
        uint32_t next_first = 0;
        if (i + 1 >= t.stsc.count || table_word(w, w.stsc_window, t.stsc, i + 1, 0, &next_first) != noErr ||
            next_first <= first)
            next_first = UINT32_MAX;
        const uint64_t last = std::min<uint64_t>(next_first - 1ull, t.chunks.count);
        if (last >= first) total += static_cast<uint64_t>(per_chunk) * (last - first + 1);
        prev = first;
    }
    return total;
}

// Settles how many of the track's samples can be read: the tables must
// agree on the count, and every sample must lie in its holder.
void check_samples(MovieWalkRecord &w, Track &t) {
    if (!t.stsz.present && !t.stsc.present && !t.chunks.present) return;
    // Tables the tree walk never reached are no disagreement of their own.
    if (t.cut && !(t.stsz.present && t.stsc.present && t.chunks.present)) return;
    const uint64_t placed = placed_samples(w, t);
    uint64_t limit = t.info.tableSampleCount;
    if (placed != t.info.tableSampleCount) {
        set_damage(&t.info.damage, sampleTablesDisagreeErr,
                   t.stsz.present ? t.stsz.atom : t.stsc.present ? t.stsc.atom : t.chunks.atom,
                   "tables of track %d disagree on the sample count: 'stsz' has %u, 'stsc' and "
                   "the chunk offsets place %llu",
                   t.info.number, t.info.tableSampleCount, static_cast<unsigned long long>(placed));
        limit = std::min<uint64_t>(limit, placed);
    }
    if (t.uniform_size == 0) limit = std::min<uint64_t>(limit, t.stsz.count);
    Cursor c;
    c.track = t.info.number;
    for (uint64_t n = 0; n < limit; ++n) {
        int64_t offset = 0;
        int64_t size = 0;
        MovieDamage d{};
        const OSErr err = advance(w, t, c, &offset, &size, &d);
        if (err != noErr) {
            // The sample that cannot be read explains the cut better than a count.
            if (d.status != noErr) t.info.damage = d;
            else set_damage(&t.info.damage, err, t.stsz.atom, "sample %llu of track %d could not be read",
                            static_cast<unsigned long long>(n + 1), t.info.number);
            limit = n;
            break;
        }
    }
    t.info.sampleCount = static_cast<uint32_t>(limit);
}

// Reads a table atom's header and clamps its entries to the atom.
// `lead` bytes (after version and flags) come before the entry count.
void read_table(MovieWalkRecord &w, Track &t, const MovieWalkAtom &a, int32_t width, Table *table) {
    if (table->present) return;  // the first of each kind counts
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    const int32_t lead = a.type == kStsz ? 4 : 0;
    unsigned char head[12];
    if (payload_size < 8 + lead || pread_all(w.fd, payload, 8 + lead, head) != noErr) {
        set_damage(&t.info.damage, invalidMovie, a.offset, "'%s' of track %d is too short for its header",
                   TypeText(a.type).text, t.info.number);
        table->present = true;
        table->atom = a.offset;
        return;
    }
    table->present = true;
    table->atom = a.offset;
    table->entries = payload + 8 + lead;
    table->width = width;
    uint32_t count = tb_read32(head + 4 + lead);
    if (a.type == kStsz) {
        t.uniform_size = tb_read32(head + 4);
        t.info.tableSampleCount = count;
        if (t.uniform_size != 0) {
            table->count = 0;
            return;
        }
    }
    const int64_t room = (payload_size - 8 - lead) / width;
    if (count > room) {
        set_damage(&t.info.damage, invalidMovie, a.offset,
                   "'%s' of track %d holds %u entries but has room for %lld", TypeText(a.type).text,
                   t.info.number, count, static_cast<long long>(room));
        count = static_cast<uint32_t>(room);
    }
    table->count = count;
}

void read_descriptions(MovieWalkRecord &w, Track &t, const MovieWalkAtom &a) {
    if (!t.descriptions.empty() || t.info.descriptionCount != 0) return;
    const int64_t end = a.offset + a.size;
    int64_t pos = a.offset + a.headerSize + 8;
    unsigned char head[8];
    if (pos > end || pread_all(w.fd, pos - 4, 4, head) != noErr) {
        set_damage(&t.info.damage, invalidMovie, a.offset, "'stsd' of track %d is too short for its header",
                   t.info.number);
        return;
    }
    const uint32_t count = tb_read32(head);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (end - pos >= 8 && pread_all(w.fd, pos, 8, head) == noErr) size = tb_read32(head);
        if (end - pos < 16 || size < 16 || size > end - pos) {
            set_damage(&t.info.damage, invalidMovie, pos,
                       "sample description %u of track %d runs past its 'stsd' atom", i + 1, t.info.number);
            return;
        }
        if (t.descriptions.size() < kMaxDescriptions) {
            t.descriptions.push_back(Description{pos, size, tb_read32(head + 4)});
            t.info.descriptionCount = static_cast<int32_t>(t.descriptions.size());
        }
        pos += size;
    }
}

// Reads what the walk keeps of a track's leaf atoms.
void read_leaf(MovieWalkRecord &w, Track &t, const MovieWalkAtom &a, uint32_t parent_type) {
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    unsigned char b[32];
    // tkhd and mdhd: the value after the two dates, which are 8 bytes each in version 1.
    if ((a.type == kTkhd && parent_type == kTrak) || (a.type == kMdhd && parent_type == kMdia)) {
        if (payload_size < 4 || pread_all(w.fd, payload, 4, b) != noErr) return;
        const int64_t at = b[0] == 1 ? 20 : 12;
        if (payload_size < at + 4 || pread_all(w.fd, payload + at, 4, b) != noErr) return;
        if (a.type == kTkhd) t.info.trackID = tb_read32(b);
        else t.info.mediaTimeScale = static_cast<TimeScale>(tb_read32(b) & 0x7fffffff);
    } else if (a.type == kHdlr && parent_type == kMdia) {
        if (payload_size >= 12 && t.info.handlerType == 0 && pread_all(w.fd, payload, 12, b) == noErr)
            t.info.handlerType = tb_read32(b + 8);
    } else if (parent_type == kStbl) {
        if (a.type == kStsd) read_descriptions(w, t, a);
        else if (a.type == kStsz) read_table(w, t, a, 4, &t.stsz);
        else if (a.type == kStsc) read_table(w, t, a, 12, &t.stsc);
        else if (a.type == kStco) read_table(w, t, a, 4, &t.chunks);
        else if (a.type == kCo64) read_table(w, t, a, 8, &t.chunks);
    }
}

bool descends(uint32_t parent_type, uint32_t type) {
    return (parent_type == kMoov && type == kTrak) || (parent_type == kTrak && type == kMdia) ||
           (parent_type == kMdia && type == kMinf) || (parent_type == kMinf && type == kStbl);
}

// Walks the atoms of [begin, end) under `parent` (-1: the top level).
// Returns false once damage has stopped the walk.
bool walk_atoms(MovieWalkRecord &w, int64_t begin, int64_t end, int32_t parent) {
    const uint32_t parent_type = parent < 0 ? 0 : w.atoms[static_cast<size_t>(parent)].type;
    const int32_t track = parent < 0 ? 0 : w.atoms[static_cast<size_t>(parent)].track;
    const char *where = parent < 0 ? "the end of the file" : "its parent";
    // Nesting is bounded: only moov, trak, mdia, minf and stbl are entered.
    for (int64_t offset = begin; offset < end;) {
        unsigned char h[16];
        if (end - offset < 8) {
            // A 32-bit zero may close a list of atoms.
            if (end - offset == 4 && pread_all(w.fd, offset, 4, h) == noErr && tb_read32(h) == 0) return true;
            set_damage(&w.damage, invalidMovie, offset, "atom header of %lld bytes cut short by %s",
                       static_cast<long long>(end - offset), where);
            return false;
        }
        OSErr err = pread_all(w.fd, offset, 8, h);
        if (err != noErr) {
            set_damage(&w.damage, err, offset, "atom header could not be read");
            return false;
        }
        MovieWalkAtom a{};
        a.offset = offset;
        a.type = tb_read32(h + 4);
        a.headerSize = 8;
        a.parent = parent;
        a.track = track;
        const uint32_t size32 = tb_read32(h);
        uint64_t size = size32;
        if (size32 == 1) {
            if (end - offset < 16 || pread_all(w.fd, offset + 8, 8, h + 8) != noErr) {
                set_damage(&w.damage, invalidMovie, offset, "'%s' atom's 64-bit size runs past %s",
                           TypeText(a.type).text, where);
                return false;
            }
            size = (static_cast<uint64_t>(tb_read32(h + 8)) << 32) | tb_read32(h + 12);
            a.headerSize = 16;
        } else if (size32 == 0) {
            size = static_cast<uint64_t>(end - offset);
        }
        if (size < static_cast<uint64_t>(a.headerSize)) {
            set_damage(&w.damage, invalidMovie, offset, "'%s' atom of %llu bytes is smaller than its header",
                       TypeText(a.type).text, static_cast<unsigned long long>(size));
            return false;
        }
        if (size > static_cast<uint64_t>(end - offset)) {
            set_damage(&w.damage, invalidMovie, offset, "'%s' atom of %llu bytes at %lld runs past %s (at %lld)",
                       TypeText(a.type).text, static_cast<unsigned long long>(size),
                       static_cast<long long>(offset), where, static_cast<long long>(end));
            return false;
        }
        a.size = static_cast<int64_t>(size);
        if (w.atoms.size() >= kMovieWalkMaxAtoms) {
            set_damage(&w.damage, invalidMovie, offset, "more than %d atoms", kMovieWalkMaxAtoms);
            return false;
        }
        const bool first_movie = parent < 0 && a.type == kMoov && !w.have_movie;
        if (first_movie) w.have_movie = true;
        if (parent_type == kMoov && a.type == kTrak) {
            Track t;
            t.info.number = static_cast<int32_t>(w.tracks.size()) + 1;
            t.info.trakAtom = static_cast<int32_t>(w.atoms.size());
            a.track = t.info.number;
            w.tracks.push_back(std::move(t));
        }
        w.atoms.push_back(a);
        if (parent < 0) w.top_level.push_back(Span{a.offset, a.offset + a.size});
        const auto index = static_cast<int32_t>(w.atoms.size() - 1);
        if (first_movie || descends(parent_type, a.type)) {
            if (!walk_atoms(w, a.offset + a.headerSize, a.offset + a.size, index)) {
                if (a.track > 0) w.tracks[static_cast<size_t>(a.track - 1)].cut = true;
                return false;
            }
        } else if (a.track > 0) {
            read_leaf(w, w.tracks[static_cast<size_t>(a.track - 1)], a, parent_type);
        }
        offset += a.size;
    }
    return true;
}

Track *track_of(MovieWalk walk, int32_t number) {
    if (walk == nullptr || number < 1 || static_cast<size_t>(number) > walk->tracks.size()) return nullptr;
    return &walk->tracks[static_cast<size_t>(number - 1)];
}

}  // namespace

extern "C" {

OSErr TBMovieWalkOpen(const FSSpec *fileSpec, MovieWalk *walk) {
    if (walk == nullptr) return paramErr;
    *walk = nullptr;
    if (fileSpec == nullptr) return paramErr;
    int16_t ref = -1;
    OSErr err = FSpOpenDF(fileSpec, fsRdPerm, &ref);
    if (err != noErr) return err;
    struct stat st;
    if (fstat(ref, &st) != 0) {
        FSClose(ref);
        return ioErr;
    }
    auto *w = new (std::nothrow) MovieWalkRecord;
    if (w == nullptr) {
        FSClose(ref);
        return memFullErr;
    }
    w->fd = ref;
    w->file_size = st.st_size;
    try {
        walk_atoms(*w, 0, w->file_size, -1);
        if (!w->have_movie)
            set_damage(&w->damage, invalidMovie, w->file_size, "no 'moov' atom before offset %lld",
                       static_cast<long long>(w->file_size));
        for (Track &t : w->tracks) check_samples(*w, t);
    } catch (const std::bad_alloc &) {
        TBMovieWalkDispose(w);
        return memFullErr;
    }
    *walk = w;
    return noErr;
}

void TBMovieWalkDispose(MovieWalk walk) {
    if (walk == nullptr) return;
    if (walk->fd >= 0) FSClose(static_cast<int16_t>(walk->fd));
    delete walk;
}

int64_t TBMovieWalkFileSize(MovieWalk walk) { return walk != nullptr ? walk->file_size : 0; }

void TBMovieWalkGetDamage(MovieWalk walk, MovieDamage *damage) {
    if (damage == nullptr) return;
    *damage = walk != nullptr ? walk->damage : MovieDamage{};
}

int32_t TBMovieWalkAtomCount(MovieWalk walk) {
    return walk != nullptr ? static_cast<int32_t>(walk->atoms.size()) : 0;
}

OSErr TBMovieWalkGetAtom(MovieWalk walk, int32_t index, MovieWalkAtom *atom) {
    if (walk == nullptr || atom == nullptr || index < 0 || static_cast<size_t>(index) >= walk->atoms.size())
        return paramErr;
    *atom = walk->atoms[static_cast<size_t>(index)];
    return noErr;
}

int32_t TBMovieWalkTrackCount(MovieWalk walk) {
    return walk != nullptr ? static_cast<int32_t>(walk->tracks.size()) : 0;
}

OSErr TBMovieWalkGetTrack(MovieWalk walk, int32_t trackNumber, MovieTrackInfo *info) {
    const Track *t = track_of(walk, trackNumber);
    if (t == nullptr || info == nullptr) return paramErr;
    *info = t->info;
    return noErr;
}

OSErr TBMovieWalkGetDescription(MovieWalk walk, int32_t trackNumber, int32_t index, int64_t *offset,
                                int64_t *size, OSType *dataFormat) {
    const Track *t = track_of(walk, trackNumber);
    if (t == nullptr || index < 1 || static_cast<size_t>(index) > t->descriptions.size()) return paramErr;
    const Description &d = t->descriptions[static_cast<size_t>(index - 1)];
    if (offset != nullptr) *offset = d.offset;
    if (size != nullptr) *size = d.size;
    if (dataFormat != nullptr) *dataFormat = d.format;
    return noErr;
}

OSErr TBMovieWalkGetSample(MovieWalk walk, int32_t trackNumber, uint32_t sampleNumber, int64_t *offset,
                           int64_t *size) {
    Track *t = track_of(walk, trackNumber);
    if (t == nullptr || sampleNumber < 1 || sampleNumber > t->info.sampleCount) return paramErr;
    Cursor &c = walk->cursor;
    if (c.track != trackNumber || c.next >= sampleNumber) {
        c = Cursor{};
        c.track = trackNumber;
    }
    int64_t at = 0;
    int64_t bytes = 0;
    while (c.next < sampleNumber) {
        MovieDamage d{};
        const OSErr err = advance(*walk, *t, c, &at, &bytes, &d);
        if (err != noErr) {
            // Only a file changed since the walk gets here: start afresh next time.
            c = Cursor{};
            return err;
        }
    }
    if (offset != nullptr) *offset = at;
    if (size != nullptr) *size = bytes;
    return noErr;
}

OSErr TBMovieWalkRead(MovieWalk walk, int64_t offset, int32_t count, void *dst) {
    if (walk == nullptr || count < 0 || offset < 0 || (dst == nullptr && count > 0)) return paramErr;
    if (count > walk->file_size - offset) return eofErr;
    return pread_all(walk->fd, offset, count, dst);
}

OSErr TBMovieWalkReadSample(MovieWalk walk, int32_t trackNumber, uint32_t sampleNumber, Handle *sampleData) {
    if (sampleData == nullptr) return paramErr;
    *sampleData = nullptr;
    int64_t offset = 0;
    int64_t size = 0;
    OSErr err = TBMovieWalkGetSample(walk, trackNumber, sampleNumber, &offset, &size);
    if (err != noErr) return err;
    if (size > INT32_MAX) return memFullErr;
    Handle h = NewHandle(static_cast<Size>(size));
    if (h == nullptr) return memFullErr;
    if ((err = TBMovieWalkRead(walk, offset, static_cast<int32_t>(size), *h)) != noErr) {
        DisposeHandle(h);
        return err;
    }
    *sampleData = h;
    return noErr;
}

}  // extern "C"
