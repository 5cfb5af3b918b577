// codecs.cpp - the compressor types and sound formats that settings files
// name: each with its plain name, the ffmpeg encoder that stores it in a
// QuickTime movie (with the options it needs), the pixel or sample format by
// depth, and what the encoder can be told (B frames, a bit rate, a quality).
// A type whose encoder is NULL is one ffmpeg cannot write; exports refuse it
// by name. The tags below were each written by ffmpeg 5.1 into a .mov and
// read back with ffprobe.
#include "pellorkit/meaning/codecs.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "toolbox/byteorder.h"

namespace {

struct DepthFormat {
    int16_t depth;  // 0 ends the list
    const char *pixel_format;
};

struct VideoRow {
    OSType type;
    const char *name;
    const char *encoder;  // NULL: ffmpeg cannot store it
    const char *options;
    const char *usual_format;  // for a depth the list does not hold
    DepthFormat by_depth[5];
    int32_t b_frames;
    int32_t bit_rate;
    int32_t quality;
    const char *limits;  // what the encoder accepts beyond the table, or NULL
    int32_t key_frames = 0;  // 1: it makes frames that depend on others, and -g spaces its key frames
};

constexpr int32_t kNone = kNRQualityNone;
constexpr int32_t kScale = kNRQualityScale;
constexpr int32_t kRateFactor = kNRQualityRateFactor;

constexpr VideoRow kVideo[] = {
    {tb_fourcc("raw "), "None (uncompressed RGB)", "rawvideo", "", "rgb24",
     {{16, "rgb555be"}, {24, "rgb24"}, {32, "argb"}}, 0, 0, kNone, nullptr},
    {tb_fourcc("rle "), "Animation", "qtrle", "", "rgb24",
     {{16, "rgb555be"}, {24, "rgb24"}, {32, "argb"}, {40, "gray"}}, 0, 0, kNone, nullptr, 1},
    {tb_fourcc("jpeg"), "Photo - JPEG", "mjpeg", "", "yuvj420p", {}, 0, 1, kScale, nullptr},
    {tb_fourcc("png "), "PNG", "png", "", "rgb24", {{24, "rgb24"}, {32, "rgba"}, {40, "gray"}}, 0, 0, kNone, nullptr},
    {tb_fourcc("smc "), "Graphics", "smc", "", "pal8", {}, 0, 0, kNone, nullptr, 1},
    {tb_fourcc("rpza"), "Video (Apple Video)", "rpza", "", "rgb555be", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("cvid"), "Cinepak", "cinepak", "", "rgb24", {}, 0, 0, kNone, nullptr, 1},
    {tb_fourcc("SVQ1"), "Sorenson Video", "svq1", "", "yuv410p", {}, 0, 0, kNone, nullptr, 1},
    {tb_fourcc("SVQ3"), "Sorenson Video 3", nullptr, "", nullptr, {}, 0, 0, kNone, nullptr},
    {tb_fourcc("h263"), "H.263", "h263", "", "yuv420p", {}, 0, 1, kScale,
     "sizes 128x96, 176x144, 352x288, 704x576 and 1408x1152 only", 1},
    {tb_fourcc("mp4v"), "MPEG-4 Video", "mpeg4", "", "yuv420p", {}, 1, 1, kScale, nullptr, 1},
    {tb_fourcc("avc1"), "H.264", "libx264", "", "yuv420p", {}, 1, 1, kRateFactor, nullptr, 1},
    {tb_fourcc("dvc "), "DV - NTSC", "dvvideo", "", "yuv411p", {}, 0, 0, kNone, "720x480 at 29.97 frames per second only"},
    {tb_fourcc("dvcp"), "DV - PAL", "dvvideo", "", "yuv420p", {}, 0, 0, kNone, "720x576 at 25 frames per second only"},
    {tb_fourcc("apco"), "Apple ProRes 422 Proxy", "prores_ks", "-profile:v 0", "yuv422p10le", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("apcs"), "Apple ProRes 422 LT", "prores_ks", "-profile:v 1", "yuv422p10le", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("apcn"), "Apple ProRes 422", "prores_ks", "-profile:v 2", "yuv422p10le", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("apch"), "Apple ProRes 422 HQ", "prores_ks", "-profile:v 3", "yuv422p10le", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("ap4h"), "Apple ProRes 4444", "prores_ks", "-profile:v 4", "yuva444p10le", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("tiff"), "TIFF", "tiff", "", "rgb24", {{24, "rgb24"}, {32, "rgba"}}, 0, 0, kNone, nullptr},
    {tb_fourcc("tga "), "Targa", "targa", "", "bgr24", {{24, "bgr24"}, {32, "bgra"}}, 0, 0, kNone, nullptr},
    {tb_fourcc("gif "), "GIF", "gif", "", "pal8", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("8BPS"), "Planar RGB", nullptr, "", nullptr, {}, 0, 0, kNone, nullptr},
    {tb_fourcc("qdrw"), "QuickDraw", nullptr, "", nullptr, {}, 0, 0, kNone, nullptr},
    {tb_fourcc("mjpb"), "Motion JPEG B", nullptr, "", nullptr, {}, 0, 0, kNone, nullptr},
    {tb_fourcc("yuv2"), "Component Video", "rawvideo", "", "yuyv422", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("2vuy"), "YUV 4:2:2", "rawvideo", "", "uyvy422", {}, 0, 0, kNone, nullptr},
    {tb_fourcc("v210"), "10-bit 4:2:2", "v210", "", "yuv422p10le", {}, 0, 0, kNone, nullptr},
};

struct SoundRow {
    OSType type;
    const char *name;
    const char *encoder;  // NULL: ffmpeg cannot store it
    int32_t sample_size;  // fixed by the format; 0: none, or as the settings say
};

constexpr SoundRow kSound[] = {
    {tb_fourcc("raw "), "8-bit offset binary PCM", "pcm_u8", 8},
    // ffmpeg 5.1 stores 8-bit signed samples only as 'sowt': 'twos' is
    // written 16-bit whatever its sample size.
    {tb_fourcc("twos"), "signed big-endian PCM", "pcm_s16be", 0},
    {tb_fourcc("sowt"), "16-bit little-endian PCM", "pcm_s16le", 16},
    {tb_fourcc("in24"), "24-bit integer PCM", "pcm_s24be", 24},
    {tb_fourcc("in32"), "32-bit integer PCM", "pcm_s32be", 32},
    {tb_fourcc("fl32"), "32-bit float PCM", "pcm_f32be", 32},
    {tb_fourcc("fl64"), "64-bit float PCM", "pcm_f64be", 64},
    {tb_fourcc("ulaw"), "mu-law 2:1", "pcm_mulaw", 8},
    {tb_fourcc("alaw"), "A-law 2:1", "pcm_alaw", 8},
    {tb_fourcc("ima4"), "IMA 4:1", "adpcm_ima_qt", 0},
    {tb_fourcc("aac "), "AAC", "aac", 0},
    {tb_fourcc("alac"), "Apple Lossless", "alac", 0},
    {tb_fourcc(".mp3"), "MPEG-1 Layer 3", "libmp3lame", 0},
    {tb_fourcc("MAC3"), "MACE 3:1", nullptr, 0},
    {tb_fourcc("MAC6"), "MACE 6:1", nullptr, 0},
    {tb_fourcc("QDMC"), "QDesign", nullptr, 0},
    {tb_fourcc("QDM2"), "QDesign 2", nullptr, 0},
    {tb_fourcc("Qclp"), "PureVoice", nullptr, 0},
};

const VideoRow *find_video(OSType type) {
    for (const VideoRow &r : kVideo) {
        if (r.type == type) return &r;
    }
    return nullptr;
}

const SoundRow *find_sound(OSType type) {
    for (const SoundRow &r : kSound) {
        if (r.type == type) return &r;
    }
    return nullptr;
}

// A type is stored under its own tag, but for AAC, which QuickTime movies
// carry as 'mp4a'.
OSType stored_tag(OSType type) { return type == tb_fourcc("aac ") ? tb_fourcc("mp4a") : type; }

}  // namespace

namespace nr::codecs {

const char *pixel_format(OSType type, int32_t depth, bool *exact) {
    const VideoRow *r = find_video(type);
    *exact = false;
    if (r == nullptr || r->encoder == nullptr) return nullptr;
    if (r->by_depth[0].depth == 0) {
        *exact = true;  // one format whatever the depth
        return r->usual_format;
    }
    for (const DepthFormat &f : r->by_depth) {
        if (f.depth == 0) break;
        if (f.depth == depth) {
            *exact = true;
            return f.pixel_format;
        }
    }
    return r->usual_format;
}

int32_t fixed_sample_size(OSType format) {
    const SoundRow *r = find_sound(format);
    return r != nullptr ? r->sample_size : 0;
}

const char *name_of(int32_t kind, OSType type) {
    if (kind == kNRCodecVideo) {
        const VideoRow *r = find_video(type);
        return r != nullptr ? r->name : nullptr;
    }
    const SoundRow *r = kind == kNRCodecSound ? find_sound(type) : nullptr;
    return r != nullptr ? r->name : nullptr;
}

bool type_named(int32_t kind, std::string_view name, OSType *type) {
    const auto same = [name](const char *known) {
        return std::strlen(known) == name.size() && strncasecmp(known, name.data(), name.size()) == 0;
    };
    if (kind == kNRCodecVideo) {
        for (const VideoRow &r : kVideo) {
            if (same(r.name)) {
                *type = r.type;
                return true;
            }
        }
    } else if (kind == kNRCodecSound) {
        for (const SoundRow &r : kSound) {
            if (same(r.name)) {
                *type = r.type;
                return true;
            }
        }
    }
    return false;
}

OSType type_of_stored_tag(int32_t kind, OSType tag) {
    if (kind == kNRCodecVideo) {
        for (const VideoRow &r : kVideo) {
            if (stored_tag(r.type) == tag) return r.type;
        }
    } else if (kind == kNRCodecSound) {
        for (const SoundRow &r : kSound) {
            if (stored_tag(r.type) == tag) return r.type;
        }
    }
    return tag;
}

}  // namespace nr::codecs

int nr_codec_find(int32_t kind, OSType type, NRCodec *codec) {
    if (codec == nullptr) return paramErr;
    *codec = NRCodec{};
    codec->type = type;
    if (kind == kNRCodecVideo) {
        const VideoRow *r = find_video(type);
        if (r == nullptr) return -1;
        *codec = NRCodec{type, r->name, r->encoder, r->options, stored_tag(type), r->b_frames, r->bit_rate, r->quality,
                         r->limits, r->key_frames};
        return 0;
    }
    if (kind == kNRCodecSound) {
        const SoundRow *r = find_sound(type);
        if (r == nullptr) return -1;
        *codec = NRCodec{type, r->name, r->encoder, "", stored_tag(type), 0, 0, kNone, nullptr, 0};
        return 0;
    }
    return paramErr;
}

char *nr_codec_name(int32_t kind, OSType type) {
    NRCodec codec;
    if (nr_codec_find(kind, type, &codec) != 0) return nullptr;
    return strdup(codec.name);
}
