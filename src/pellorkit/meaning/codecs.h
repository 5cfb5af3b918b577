// codecs.h - what the export plan reads of the codec table beyond
// nr_codec_find(): the pixel format for a depth and the sound encoder for a
// sample size (never installed).
#ifndef PELLORKIT_CODECS_H
#define PELLORKIT_CODECS_H

#include <cstdint>

#include "pellorkit.h"

namespace nr::codecs {

// The pixel format that the compressor type's encoder is given for a depth:
// *exact is false when the type has no format of its own for this depth
// and its usual one is given instead. NULL for a type ffmpeg cannot store.
const char *pixel_format(OSType type, int32_t depth, bool *exact);

// The encoder for a sound format at a sample size in bits (0: the format's
// usual one), and the tag to force on the track ("" when the encoder's own
// is right). NULL for a format ffmpeg cannot store.
const char *sound_encoder(OSType format, int32_t sample_size, const char **force_tag);

// The sample size in bits that a sound format always has (0: it has none,
// as for a compressed format, or it follows the settings).
int32_t fixed_sample_size(OSType format);

}  // namespace nr::codecs

#endif
