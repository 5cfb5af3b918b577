// boxes.h - the movie atoms that the movie walk reads and the write-back
// writes, named once for both (and for the answer to which atom holds a
// track's properties); and what the walk read of a track's tables and
// header, handed to the write-back and the sprite track so that they do not
// read them again. Headers are read by toolbox/movie_layout.h.
#ifndef PELLORKIT_MOVIE_BOXES_H
#define PELLORKIT_MOVIE_BOXES_H

#include <cstdint>

#include "pellorkit.h"
#include "toolbox/byteorder.h"

namespace nr::box {

constexpr uint32_t kMoov = tb_fourcc("moov");  // the movie
constexpr uint32_t kTrak = tb_fourcc("trak");  // a track
constexpr uint32_t kMdia = tb_fourcc("mdia");  // its media
constexpr uint32_t kMinf = tb_fourcc("minf");  // the media's information
constexpr uint32_t kCode = tb_fourcc("code");  // under minf: the track's properties container
constexpr uint32_t kDinf = tb_fourcc("dinf");  // where the data is
constexpr uint32_t kDref = tb_fourcc("dref");
constexpr uint32_t kStbl = tb_fourcc("stbl");  // the sample tables
constexpr uint32_t kStsz = tb_fourcc("stsz");  // sizes
constexpr uint32_t kStsc = tb_fourcc("stsc");  // samples per chunk
constexpr uint32_t kStco = tb_fourcc("stco");  // chunk offsets, 32-bit
constexpr uint32_t kCo64 = tb_fourcc("co64");  // chunk offsets, 64-bit
constexpr uint32_t kStts = tb_fourcc("stts");  // times
constexpr uint32_t kMvex = tb_fourcc("mvex");  // fragments, which a write-back refuses
constexpr uint32_t kMoof = tb_fourcc("moof");

// A track's sample table as the walk found it: the first 'stsz', 'stsc',
// 'stco' or 'co64' (one of the two), or 'stts' of the track. Past the
// leading version and flags (and the uniform size of 'stsz') comes the
// entry count, then the entries.
struct SampleTable {
    int32_t atom = -1;     // the table's atom in the walk
    bool read = false;     // its header was read; without it the table has no entries
    int64_t entries = 0;   // offset of the first entry in the file
    uint32_t stored = 0;   // the entry count (of 'stsz': the sample count) as stored
    uint32_t count = 0;    // entries that lie inside the atom (none in an 'stsz' with a uniform size)
    int32_t width = 0;     // bytes per entry: 8 for 'co64' and 'stts', 12 for 'stsc', else 4
    uint32_t uniform = 0;  // 'stsz' only: the size of every sample, 0 when each has one
};

}  // namespace nr::box

namespace nr {

// The track's table of `type` (kStsz, kStsc, kStco or kCo64 for the chunk
// offsets, kStts); false when the walk met none, or there is no such track.
bool movie_walk_table(NRMovieWalk walk, int32_t track, uint32_t type, box::SampleTable *table);
// Word `word` (0-based) of entry `index` (0-based, below the table's count)
// of that table, read through the walk; paramErr for no such entry.
OSErr movie_walk_table_word(NRMovieWalk walk, int32_t track, uint32_t type, uint32_t index, int word,
                            uint32_t *value);
// The track's width and height (16.16, as stored) from its first 'tkhd';
// false when it has none or one too short to hold them.
bool movie_walk_track_size(NRMovieWalk walk, int32_t track, uint32_t *width, uint32_t *height);
// True when the walk's atom `index` is stored with size 0, running to the end
// of what holds it.
bool movie_walk_runs_to_end(NRMovieWalk walk, int32_t index);

}  // namespace nr

#endif
