// boxes.h - the movie atoms that the movie walk reads and the write-back
// writes, named once for both (and for the answer to which atom holds a
// track's properties).
#ifndef PELLORKIT_MOVIE_BOXES_H
#define PELLORKIT_MOVIE_BOXES_H

#include <cstdint>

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

}  // namespace nr::box

#endif
