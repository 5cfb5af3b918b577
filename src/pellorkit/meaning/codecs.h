// codecs.h - what the export plan and the settings read back from a movie
// take from the codec table beyond nr_codec_find(): the pixel format for a
// depth, the fixed sample size of a sound format and the type a stored tag
// stands for (never installed).
#ifndef PELLORKIT_CODECS_H
#define PELLORKIT_CODECS_H

#include <cstdint>
#include <string_view>

#include "pellorkit.h"

namespace nr::codecs {

// The pixel format that the compressor type's encoder is given for a depth:
// *exact is false when the type has no format of its own for this depth
// and its usual one is given instead. NULL for a type ffmpeg cannot store.
const char *pixel_format(OSType type, int32_t depth, bool *exact);

// The sample size in bits that a sound format always has (0: it has none,
// as for a compressed format, or it follows the settings).
int32_t fixed_sample_size(OSType format);

// The plain name of a compressor type (kind kNRCodecVideo) or sound format
// (kNRCodecSound), or NULL for one the table does not know.
const char *name_of(int32_t kind, OSType type);
// The type whose plain name is `name`, in any case; false when none is.
bool type_named(int32_t kind, std::string_view name, OSType *type);

// The compressor type (kind kNRCodecVideo) or sound format (kNRCodecSound)
// that a movie's sample description tag stands for: 'aac ' for 'mp4a', the
// tag itself for every other (known or not).
OSType type_of_stored_tag(int32_t kind, OSType tag);

}  // namespace nr::codecs

#endif
