// movie_walk.cpp - the movie walk: a checked walk over a movie file's atoms
// down to its sample tables, which finds every sample without loading the
// file. The file is opened and read through the File Manager, at 64-bit
// offsets.
//
// A movie file is a sequence of top-level atoms, each with the header that
// toolbox/movie_layout.h reads (size, type, and a 64-bit size when the size
// is 1; size 0 runs to the end of the enclosing atom, or of the file).
//
// The movie is the first 'moov' atom; its children have the same header, and
// every 'trak' among them is one track. The walk enters the atoms of
// kDescents and hands each leaf of a track to the reader that kReaders names
// for its type and parent (payload offsets; every payload starts with
// version(1) flags(3)):
//
//   moov/trak/tkhd            4 created, 4 modified, 4 track ID (version 1: 8, 8, 4)
//   moov/trak/mdia/mdhd       4 created, 4 modified, 4 time scale, 4 duration
//                             (version 1: 8, 8, 4, 8)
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
//   .../minf/stbl/stts        4 entry count, then 8-byte entries: sample count,
//                             sample duration (in the media's time scale)
//
// A chunk is a run of samples stored back to back from its offset; the
// sample-to-chunk entry whose first chunk is the last at or before a chunk
// gives its number of samples. Samples are numbered from 1 across the chunks
// in order, and the n-th size of 'stsz' is the n-th sample's.
//
// The time-to-sample entries give the samples' durations in order: a sample's
// time is the sum of the durations before it.
//
// The walk keeps what it met before the first damage and describes the
// damage. Nothing is read outside the file.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <vector>

#include "pellorkit.h"
#include "toolbox/toolbox.h"
#include "pellorkit/document/document.h"
#include "pellorkit/core/status.h"
#include "pellorkit/movie/movie_write.h"
#include "pellorkit/movie/boxes.h"
#include "toolbox/byteorder.h"
#include "toolbox/movie_layout.h"

namespace {

using namespace nr::box;  // the movie atoms

// Sample descriptions kept per track; a track rarely has more than one.
constexpr size_t kMaxDescriptions = 64;

// One table of fixed-size entries inside its atom, already clamped to it.
struct Table {
    bool present = false;
    bool read = false;    // its header was read: `stored` holds
    int32_t index = -1;   // the table's atom in the walk
    int64_t atom = 0;     // offset of the table's atom, for damage reports
    int64_t entries = 0;  // offset of the first entry
    uint32_t stored = 0;  // the entry count the table gives
    uint32_t count = 0;   // entries that lie inside the atom
    int32_t width = 0;    // bytes per entry
};

struct Description {
    int64_t offset;
    int64_t size;
    OSType format;
};

struct Track {
    NRMovieTrackInfo info{};
    uint32_t uniform_size = 0;  // 'stsz' sample size: 0 when the table gives each
    Table stsz, stsc, chunks;   // chunks: the first 'stco' or 'co64'
    Table stts;
    std::vector<Description> descriptions;
    bool have_tkhd = false;    // the first 'tkhd' has been read
    bool have_size = false;    // it holds the track's size
    uint32_t width = 0, height = 0;  // 16.16, as stored
    bool cut = false;  // the tree walk stopped inside this track
};

// A few kilobytes of one table, read at once so that entries read in order
// cost one read per window.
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

// Where the walk stands in one track's time-to-sample table: entry `entry`
// (0-based) begins at sample `first` (0-based) and time `start`.
struct TimeCursor {
    int32_t track = 0;
    uint32_t entry = 0;
    uint64_t first = 0;
    uint64_t start = 0;
};

struct Span {
    int64_t begin;
    int64_t end;
};

}  // namespace

struct NRMovieWalkRecord {
    int16_t ref = -1;  // the File Manager's reference of the open file
    int8_t locked = -1;  // the permission of a walk opened under the file's edit lock
    int64_t file_size = 0;
    bool have_movie = false;  // the first 'moov' has been met
    NRMovieDamage damage{};
    std::vector<NRMovieWalkAtom> atoms;
    std::vector<int32_t> to_end;  // the atoms stored with size 0, in walk order
    std::vector<Span> top_level;  // extents of the top-level atoms, in order
    std::vector<Track> tracks;
    Cursor cursor;
    TimeCursor time_cursor;
    Window stsz_window, stsc_window, chunk_window, stts_window;
};

namespace {

using Walk = NRMovieWalkRecord;

void set_damage(NRMovieDamage *d, OSErr status, int64_t offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Keeps the first damage only.
void set_damage(NRMovieDamage *d, OSErr status, int64_t offset, const char *format, ...) {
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
// first, else the File Manager's status.
OSErr read_at(const Walk &w, int64_t offset, int64_t count, void *dst) {
    if (count == 0) return noErr;
    if (count < 0 || count > INT32_MAX) return paramErr;
    int32_t n = static_cast<int32_t>(count);
    return FSReadAt(w.ref, offset, &n, dst);
}

// The index-th entry's 32-bit word `word` of a table (entries in the file,
// checked to lie inside their atom when the table was read).
OSErr table_word(Walk &w, Window &win, const Table &t, uint32_t index, int word, uint32_t *value) {
    const int64_t pos = t.entries + static_cast<int64_t>(index) * t.width + 4 * word;
    if (pos < win.start || pos + 4 > win.start + win.length) {
        const int64_t end = t.entries + static_cast<int64_t>(t.count) * t.width;
        const int64_t len = std::min<int64_t>(sizeof win.bytes, end - pos);
        win.start = -1;
        if (len < 4) return paramErr;
        const OSErr err = read_at(w, pos, len, win.bytes);
        if (err != noErr) return err;
        win.start = pos;
        win.length = static_cast<int32_t>(len);
    }
    *value = tb_read32(win.bytes + (pos - win.start));
    return noErr;
}

OSErr chunk_offset(Walk &w, const Table &t, uint32_t index, uint64_t *offset) {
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
int64_t holder_end(const Walk &w, int64_t pos) {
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
OSErr advance(Walk &w, Track &t, Cursor &c, int64_t *offset, int64_t *size, NRMovieDamage *damage) {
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
uint64_t placed_samples(Walk &w, Track &t) {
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
void check_samples(Walk &w, Track &t) {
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
        // Only the status is read before advance() sets the damage: a whole
        // record cleared for each of millions of samples would cost more
        // than the step.
        NRMovieDamage d;
        d.status = noErr;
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

// ---- the readers of a track's leaf atoms ------------------------------------

// A leaf handed to its reader, with its index in the walk.
struct IndexedAtom : NRMovieWalkAtom {
    int32_t index;
};

// Reads a table atom's header and clamps its entries to the atom. 'stsz'
// has the uniform sample size before its entry count.
void read_table(Walk &w, Track &t, const IndexedAtom &a, int32_t width, Table *table) {
    if (table->present) return;  // the first of each kind counts
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    const int32_t lead = a.type == kStsz ? 4 : 0;
    unsigned char head[12];
    table->present = true;
    table->index = a.index;
    table->atom = a.offset;
    if (payload_size < 8 + lead || read_at(w, payload, 8 + lead, head) != noErr) {
        set_damage(&t.info.damage, invalidMovie, a.offset, "'%s' of track %d is too short for its header",
                   TypeText(a.type).text, t.info.number);
        return;
    }
    table->read = true;
    table->entries = payload + 8 + lead;
    table->width = width;
    uint32_t count = tb_read32(head + 4 + lead);
    table->stored = count;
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

void read_stsz(Walk &w, Track &t, const IndexedAtom &a) { read_table(w, t, a, 4, &t.stsz); }
void read_stsc(Walk &w, Track &t, const IndexedAtom &a) { read_table(w, t, a, 12, &t.stsc); }
void read_stco(Walk &w, Track &t, const IndexedAtom &a) { read_table(w, t, a, 4, &t.chunks); }
void read_co64(Walk &w, Track &t, const IndexedAtom &a) { read_table(w, t, a, 8, &t.chunks); }
void read_stts(Walk &w, Track &t, const IndexedAtom &a) { read_table(w, t, a, 8, &t.stts); }

void read_stsd(Walk &w, Track &t, const IndexedAtom &a) {
    if (!t.descriptions.empty() || t.info.descriptionCount != 0) return;
    const int64_t end = a.offset + a.size;
    int64_t pos = a.offset + a.headerSize + 8;
    unsigned char head[8];
    if (pos > end || read_at(w, pos - 4, 4, head) != noErr) {
        set_damage(&t.info.damage, invalidMovie, a.offset, "'stsd' of track %d is too short for its header",
                   t.info.number);
        return;
    }
    const uint32_t count = tb_read32(head);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (end - pos >= 8 && read_at(w, pos, 8, head) == noErr) size = tb_read32(head);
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

// The 32-bit value after the two dates of 'tkhd' and 'mdhd', which are 8
// bytes each in version 1; false when the atom is too short for it.
bool read_after_dates(Walk &w, const NRMovieWalkAtom &a, uint32_t *value) {
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    unsigned char b[4];
    if (payload_size < 4 || read_at(w, payload, 4, b) != noErr) return false;
    const int64_t at = b[0] == 1 ? 20 : 12;
    if (payload_size < at + 4 || read_at(w, payload + at, 4, b) != noErr) return false;
    *value = tb_read32(b);
    return true;
}

// The track ID; and from the first 'tkhd', the track's size: the last two
// 16.16 values (84 bytes of payload in version 0, 96 in version 1).
void read_tkhd(Walk &w, Track &t, const IndexedAtom &a) {
    uint32_t id = 0;
    if (read_after_dates(w, a, &id)) t.info.trackID = id;
    if (t.have_tkhd) return;
    t.have_tkhd = true;
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    unsigned char b[8];
    if (payload_size < 84 || read_at(w, payload, 1, b) != noErr) return;
    const int64_t at = b[0] == 1 ? 88 : 76;
    if (payload_size < at + 8 || read_at(w, payload + at, 8, b) != noErr) return;
    t.width = tb_read32(b);
    t.height = tb_read32(b + 4);
    t.have_size = true;
}

// The time scale, then the duration: 4 bytes, 8 in version 1.
void read_mdhd(Walk &w, Track &t, const IndexedAtom &a) {
    uint32_t scale = 0;
    if (!read_after_dates(w, a, &scale)) return;
    t.info.mediaTimeScale = static_cast<TimeScale>(scale & 0x7fffffff);
    const int64_t payload = a.offset + a.headerSize;
    const int64_t payload_size = a.size - a.headerSize;
    unsigned char b[8];
    if (read_at(w, payload, 1, b) != noErr) return;
    const bool wide = b[0] == 1;
    const int64_t at = wide ? 24 : 16;
    const int64_t width = wide ? 8 : 4;
    if (payload_size < at + width || read_at(w, payload + at, width, b) != noErr) return;
    t.info.mediaDuration = wide ? (static_cast<uint64_t>(tb_read32(b)) << 32) | tb_read32(b + 4) : tb_read32(b);
}

// The first handler of the track counts.
void read_hdlr(Walk &w, Track &t, const IndexedAtom &a) {
    unsigned char b[12];
    if (a.size - a.headerSize >= 12 && t.info.handlerType == 0 &&
        read_at(w, a.offset + a.headerSize, 12, b) == noErr)
        t.info.handlerType = tb_read32(b + 8);
}

using Reader = void (*)(Walk &, Track &, const IndexedAtom &);

// Which leaf of a track is read, by its type and its parent's, and by what.
struct ReaderEntry {
    uint32_t type;
    uint32_t parent;
    Reader read;
};

constexpr ReaderEntry kReaders[] = {
    {tb_fourcc("tkhd"), kTrak, read_tkhd}, {tb_fourcc("mdhd"), kMdia, read_mdhd},
    {tb_fourcc("hdlr"), kMdia, read_hdlr}, {tb_fourcc("stsd"), kStbl, read_stsd},
    {kStsz, kStbl, read_stsz},          {tb_fourcc("stsc"), kStbl, read_stsc},
    {tb_fourcc("stco"), kStbl, read_stco}, {tb_fourcc("co64"), kStbl, read_co64},
    {kStts, kStbl, read_stts},
};

// The atoms the walk enters, by type and parent's type; besides these, only
// the first 'moov' at the top level. Nesting is bounded by this table.
struct Descent {
    uint32_t type;
    uint32_t parent;
};

constexpr Descent kDescents[] = {{kTrak, kMoov}, {kMdia, kTrak}, {kMinf, kMdia}, {kStbl, kMinf}};

// A leaf read twice, or an atom both read and entered, would be a slip of
// the tables.
constexpr bool tables_are_consistent() {
    for (size_t i = 0; i < std::size(kReaders); ++i) {
        for (size_t j = i + 1; j < std::size(kReaders); ++j)
            if (kReaders[i].type == kReaders[j].type && kReaders[i].parent == kReaders[j].parent) return false;
        for (const Descent &d : kDescents)
            if (kReaders[i].type == d.type && kReaders[i].parent == d.parent) return false;
    }
    return true;
}
static_assert(tables_are_consistent());

Reader reader_of(uint32_t parent_type, uint32_t type) {
    for (const ReaderEntry &r : kReaders)
        if (r.type == type && r.parent == parent_type) return r.read;
    return nullptr;
}

bool descends(uint32_t parent_type, uint32_t type) {
    for (const Descent &d : kDescents)
        if (d.type == type && d.parent == parent_type) return true;
    return false;
}

// ---- the tree walk -------------------------------------------------------------

// Walks the atoms of [begin, end) under `parent` (-1: the top level).
// Returns false once damage has stopped the walk.
bool walk_atoms(Walk &w, int64_t begin, int64_t end, int32_t parent) {
    const uint32_t parent_type = parent < 0 ? 0 : w.atoms[static_cast<size_t>(parent)].type;
    const int32_t track = parent < 0 ? 0 : w.atoms[static_cast<size_t>(parent)].track;
    const char *where = parent < 0 ? "the end of the file" : "its parent";
    const auto fetch = [&w](uint64_t at, uint32_t count, unsigned char *dst) {
        return read_at(w, static_cast<int64_t>(at), count, dst);
    };
    for (int64_t offset = begin; offset < end;) {
        TBMovieAtom h;
        OSErr err = noErr;
        switch (tb_movie_atom_read(fetch, static_cast<uint64_t>(offset), static_cast<uint64_t>(end), &h, &err)) {
        case kTBMovieAtomEndMark:
            return true;  // a 32-bit zero may close a list of atoms
        case kTBMovieAtomNoRoom:
            set_damage(&w.damage, invalidMovie, offset, "atom header of %lld bytes cut short by %s",
                       static_cast<long long>(end - offset), where);
            return false;
        case kTBMovieAtomUnread:
            if (h.stored != 1) {
                set_damage(&w.damage, err, offset, "atom header could not be read");
                return false;
            }
            [[fallthrough]];  // the 64-bit size could not be read
        case kTBMovieAtomWideCut:
            set_damage(&w.damage, invalidMovie, offset, "'%s' atom's 64-bit size runs past %s",
                       TypeText(h.type).text, where);
            return false;
        case kTBMovieAtomTooSmall:
            set_damage(&w.damage, invalidMovie, offset, "'%s' atom of %llu bytes is smaller than its header",
                       TypeText(h.type).text, static_cast<unsigned long long>(h.size));
            return false;
        case kTBMovieAtomTooLarge:
            set_damage(&w.damage, invalidMovie, offset, "'%s' atom of %llu bytes at %lld runs past %s (at %lld)",
                       TypeText(h.type).text, static_cast<unsigned long long>(h.size),
                       static_cast<long long>(offset), where, static_cast<long long>(end));
            return false;
        case kTBMovieAtomFits:
            break;
        }
        IndexedAtom a{};
        a.offset = offset;
        a.type = h.type;
        a.headerSize = static_cast<int32_t>(h.headerSize);
        a.parent = parent;
        a.track = track;
        a.size = static_cast<int64_t>(h.size);
        if (w.atoms.size() >= kNRMovieWalkMaxAtoms) {
            set_damage(&w.damage, invalidMovie, offset, "more than %d atoms", kNRMovieWalkMaxAtoms);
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
        a.index = static_cast<int32_t>(w.atoms.size());
        w.atoms.push_back(a);
        if (h.stored == 0) w.to_end.push_back(a.index);
        if (parent < 0) w.top_level.push_back(Span{a.offset, a.offset + a.size});
        const int32_t index = a.index;
        if (first_movie || descends(parent_type, a.type)) {
            if (!walk_atoms(w, a.offset + a.headerSize, a.offset + a.size, index)) {
                if (a.track > 0) w.tracks[static_cast<size_t>(a.track - 1)].cut = true;
                return false;
            }
        } else if (a.track > 0) {
            if (const Reader read = reader_of(parent_type, a.type))
                read(w, w.tracks[static_cast<size_t>(a.track - 1)], a);
        }
        offset += a.size;
    }
    return true;
}

Track *track_of(NRMovieWalk walk, int32_t number) {
    if (walk == nullptr || number < 1 || static_cast<size_t>(number) > walk->tracks.size()) return nullptr;
    return &walk->tracks[static_cast<size_t>(number - 1)];
}

// Opens the file at path and walks it. Prints nothing: after a failure
// *call names the step that failed (NULL for a NULL walk). With lock_ms >= 0
// the file must be a regular one, is opened with `permission` and is walked
// under its edit lock, which the walk holds until it is disposed of.
int open_walk(const char *path, NRMovieWalk *walk, const char **call, int8_t permission = fsRdPerm,
              int32_t lock_ms = -1) {
    *call = nullptr;
    if (walk == nullptr) return paramErr;
    *walk = nullptr;
    FSSpec spec;
    OSErr err = status16(NativePathNameToFSSpec(path, &spec, 0));
    if (err < 0) {
        *call = "NativePathNameToFSSpec";
        return err;
    }
    int16_t ref = -1;
    for (;;) {
        *call = nullptr;
        if (lock_ms < 0) {
            err = FSpOpenDF(&spec, permission, &ref);
        } else if ((err = FSpOpenFile(&spec, permission, &ref)) == noErr) {
            *call = "FSLockFork";
            if ((err = FSLockFork(ref, lock_ms)) == noErr && !FSIsFileAt(ref, spec.path)) {
                // Replaced by a rename meanwhile: the lock is taken on what
                // is at the name now.
                FSClose(ref);
                continue;
            }
            if (err != noErr) FSClose(ref);
        }
        break;
    }
    if (err < 0) {
        if (*call == nullptr) *call = "FSpOpenDF";
        return err;
    }
    // A stream (a pipe, a FIFO, a character device) can be read only from
    // its start: it walks as an empty file, which holds no movie.
    Boolean stream = 0;
    int64_t size = 0;
    *call = "FSIsStream";
    if ((err = FSIsStream(ref, &stream)) == noErr && !stream) {
        *call = "GetEOF64";
        err = GetEOF64(ref, &size);
    }
    if (err < 0) {
        FSClose(ref);
        return err;
    }
    *call = "out of memory walking the movie";
    auto *w = new (std::nothrow) NRMovieWalkRecord;
    if (w == nullptr) {
        FSClose(ref);
        return memFullErr;
    }
    w->ref = ref;
    w->locked = lock_ms >= 0 ? permission : -1;
    w->file_size = size;
    try {
        walk_atoms(*w, 0, w->file_size, -1);
        if (!w->have_movie)
            set_damage(&w->damage, invalidMovie, w->file_size, "no 'moov' atom before offset %lld",
                       static_cast<long long>(w->file_size));
        for (Track &t : w->tracks) check_samples(*w, t);
    } catch (const std::bad_alloc &) {
        nr_movie_walk_dispose(w);
        return memFullErr;
    }
    *call = nullptr;
    *walk = w;
    return noErr;
}

}  // namespace

namespace nr {

int movie_walk_open_locked(const char *path, int8_t permission, int32_t lock_ms, NRMovieWalk *walk,
                           const char **call) {
    return open_walk(path, walk, call, permission, lock_ms < 0 ? 0 : lock_ms);
}

int16_t movie_walk_ref(NRMovieWalk walk, int8_t *locked) {
    if (locked != nullptr) *locked = walk != nullptr ? walk->locked : -1;
    return walk != nullptr ? walk->ref : -1;
}

bool movie_walk_runs_to_end(NRMovieWalk walk, int32_t index) {
    return walk != nullptr && std::binary_search(walk->to_end.begin(), walk->to_end.end(), index);
}

bool movie_walk_track_size(NRMovieWalk walk, int32_t track, uint32_t *width, uint32_t *height) {
    const Track *t = track_of(walk, track);
    if (t == nullptr || !t->have_size) return false;
    *width = t->width;
    *height = t->height;
    return true;
}

namespace {

const Table *table_of(const Track &t, uint32_t type) {
    switch (type) {
    case box::kStsz: return &t.stsz;
    case box::kStsc: return &t.stsc;
    case box::kStco:
    case box::kCo64: return &t.chunks;
    case box::kStts: return &t.stts;
    default: return nullptr;
    }
}

}  // namespace

bool movie_walk_table(NRMovieWalk walk, int32_t track, uint32_t type, box::SampleTable *table) {
    const Track *t = track_of(walk, track);
    const Table *found = t != nullptr ? table_of(*t, type) : nullptr;
    *table = box::SampleTable{};
    if (found == nullptr || !found->present) return false;
    table->atom = found->index;
    table->read = found->read;
    table->entries = found->entries;
    table->stored = found->stored;
    table->count = found->count;
    table->width = found->width;
    if (type == box::kStsz) table->uniform = t->uniform_size;
    return true;
}

OSErr movie_walk_table_word(NRMovieWalk walk, int32_t track, uint32_t type, uint32_t index, int word,
                            uint32_t *value) {
    Track *t = track_of(walk, track);
    const Table *found = t != nullptr ? table_of(*t, type) : nullptr;
    if (found == nullptr || index >= found->count || word < 0 || 4 * word >= found->width) return paramErr;
    Window &win = type == box::kStsz ? walk->stsz_window
                  : type == box::kStsc ? walk->stsc_window
                  : type == box::kStts ? walk->stts_window
                                       : walk->chunk_window;
    return table_word(*walk, win, *found, index, word, value);
}

}  // namespace nr

extern "C" {

int nr_movie_walk_open(const char *path, NRMovieWalk *walk) {
    const char *call = nullptr;
    const int status = open_walk(path, walk, &call);
    if (status < 0 && call != nullptr) NR_ERROR(call);
    return status;
}

int nr_movie_walk_open_quiet(const char *path, NRMovieWalk *walk, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    const char *call = nullptr;
    const int status = open_walk(path, walk, &call);
    if (status < 0) nr::set_reason(reason, nr::os_words(static_cast<OSErr>(status)));
    return status;
}

void nr_movie_walk_dispose(NRMovieWalk walk) {
    if (walk == nullptr) return;
    if (walk->ref >= 0) FSClose(walk->ref);
    delete walk;
}

int64_t nr_movie_walk_file_size(NRMovieWalk walk) { return walk != nullptr ? walk->file_size : 0; }

void nr_movie_walk_damage(NRMovieWalk walk, NRMovieDamage *damage) {
    if (damage == nullptr) return;
    *damage = walk != nullptr ? walk->damage : NRMovieDamage{};
}

int32_t nr_movie_walk_atom_count(NRMovieWalk walk) {
    return walk != nullptr ? static_cast<int32_t>(walk->atoms.size()) : 0;
}

int nr_movie_walk_atom(NRMovieWalk walk, int32_t index, NRMovieWalkAtom *atom) {
    if (walk == nullptr || atom == nullptr || index < 0 || static_cast<size_t>(index) >= walk->atoms.size())
        return paramErr;
    *atom = walk->atoms[static_cast<size_t>(index)];
    return noErr;
}

TimeScale nr_movie_walk_time_scale(NRMovieWalk walk) {
    if (walk == nullptr) return 0;
    for (const NRMovieWalkAtom &a : walk->atoms) {
        if (a.type != tb_fourcc("mvhd") || a.parent < 0) continue;
        const NRMovieWalkAtom &up = walk->atoms[static_cast<size_t>(a.parent)];
        if (up.type != kMoov || up.parent >= 0) continue;
        uint32_t scale = 0;
        // Laid out as 'mdhd': the scale after the two dates.
        return read_after_dates(*walk, a, &scale) ? static_cast<TimeScale>(scale & 0x7fffffff) : 0;
    }
    return 0;
}

int32_t nr_movie_walk_track_count(NRMovieWalk walk) {
    return walk != nullptr ? static_cast<int32_t>(walk->tracks.size()) : 0;
}

int nr_movie_walk_track(NRMovieWalk walk, int32_t track, NRMovieTrackInfo *info) {
    const Track *t = track_of(walk, track);
    if (t == nullptr || info == nullptr) return paramErr;
    *info = t->info;
    return noErr;
}

int nr_movie_walk_description(NRMovieWalk walk, int32_t track, int32_t index, int64_t *offset, int64_t *size,
                              OSType *dataFormat) {
    const Track *t = track_of(walk, track);
    if (t == nullptr || index < 1 || static_cast<size_t>(index) > t->descriptions.size()) return paramErr;
    const Description &d = t->descriptions[static_cast<size_t>(index - 1)];
    if (offset != nullptr) *offset = d.offset;
    if (size != nullptr) *size = d.size;
    if (dataFormat != nullptr) *dataFormat = d.format;
    return noErr;
}

int nr_movie_walk_sample(NRMovieWalk walk, int32_t track, uint32_t sample, int64_t *offset, int64_t *size) {
    Track *t = track_of(walk, track);
    if (t == nullptr || sample < 1 || sample > t->info.sampleCount) return paramErr;
    Cursor &c = walk->cursor;
    if (c.track != track || c.next >= sample) {
        c = Cursor{};
        c.track = track;
    }
    int64_t at = 0;
    int64_t bytes = 0;
    while (c.next < sample) {
        NRMovieDamage d;  // only its status is read unless advance() sets it
        d.status = noErr;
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

int nr_movie_walk_sample_time(NRMovieWalk walk, int32_t track, uint32_t sample, int64_t *time, int64_t *duration) {
    Track *t = track_of(walk, track);
    if (t == nullptr || sample < 1 || sample > t->info.sampleCount) return paramErr;
    TimeCursor &c = walk->time_cursor;
    const uint64_t index = sample - 1;
    if (c.track != track || c.first > index) {
        c = TimeCursor{};
        c.track = track;
    }
    while (true) {
        // No table, or one that ends before the sample: it has no time.
        if (c.entry >= t->stts.count) return invalidMovie;
        uint32_t count = 0;
        uint32_t delta = 0;
        OSErr err = table_word(*walk, walk->stts_window, t->stts, c.entry, 0, &count);
        if (err == noErr) err = table_word(*walk, walk->stts_window, t->stts, c.entry, 1, &delta);
        if (err != noErr) {
            c = TimeCursor{};
            return err;
        }
        if (index - c.first < count) {
            uint64_t at = 0;
            if (__builtin_add_overflow(c.start, (index - c.first) * delta, &at) || at > INT64_MAX) return invalidMovie;
            if (time != nullptr) *time = static_cast<int64_t>(at);
            if (duration != nullptr) *duration = delta;
            return noErr;
        }
        // Times past 2^63 units are no times a movie can hold.
        if (__builtin_add_overflow(c.start, static_cast<uint64_t>(count) * delta, &c.start) || c.start > INT64_MAX) {
            c = TimeCursor{};
            return invalidMovie;
        }
        c.first += count;
        ++c.entry;
    }
}

int nr_movie_walk_read(NRMovieWalk walk, int64_t offset, int32_t count, void *dst) {
    if (walk == nullptr || count < 0 || offset < 0 || (dst == nullptr && count > 0)) return paramErr;
    if (count > walk->file_size - offset) return eofErr;
    return read_at(*walk, offset, count, dst);
}

int nr_movie_walk_read_sample(NRMovieWalk walk, int32_t track, uint32_t sample, Handle *sampleData) {
    if (sampleData == nullptr) return paramErr;
    *sampleData = nullptr;
    int64_t offset = 0;
    int64_t size = 0;
    int err = nr_movie_walk_sample(walk, track, sample, &offset, &size);
    if (err != noErr) return err;
    if (size > INT32_MAX) return memFullErr;
    Handle h = NewHandle(static_cast<Size>(size));
    if (h == nullptr) return memFullErr;
    if ((err = nr_movie_walk_read(walk, offset, static_cast<int32_t>(size), *h)) != noErr) {
        DisposeHandle(h);
        return err;
    }
    *sampleData = h;
    return noErr;
}

}  // extern "C"
