// words.h - export settings said in words, shared by the summary and the
// export plan's mapping (never installed).
#ifndef PELLORKIT_EXPORT_WORDS_H
#define PELLORKIT_EXPORT_WORDS_H

#include <cstdint>
#include <string>

#include "pellorkit.h"

namespace nr::words {

// 'avc1' as typed, with the quotes.
std::string quoted_type(OSType type);
// "H.264 ('avc1')"; "'abcd' (unknown codec)"; "Sorenson Video 3 ('SVQ3', ffmpeg cannot write it)".
std::string codec(int32_t kind, OSType type);
// "millions of colours (24-bit)".
std::string depth(int32_t depth);
// "high", "near high (0x2c0)".
std::string quality(uint32_t quality);
// A 16.16 rate without needless digits: "29.97", "25", "22050".
std::string fixed(uint32_t value);
// "mono", "stereo", "6 channels".
std::string channels(int32_t count);

}  // namespace nr::words

#endif
