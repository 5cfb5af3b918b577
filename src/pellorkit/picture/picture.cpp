// picture.cpp - pictures through libavcodec: an 'imda' atom's image
// description read and its image decoded to RGBA, pictures encoded as PNG,
// and animated PNGs assembled from PNG frames. A build without libavcodec
// (TESSIK_HAVE_LIBAV unset) keeps the description reader and answers
// unimpErr for the rest.
//
// An 'imda' atom's data is an image description followed by the compressed
// image:
//
//   offset  size  meaning
//   0       4     description size (86 or more: extensions, a colour table)
//   4       4     compression type ('rle ', 'png ', 'jpeg', 'cvid', ...)
//   8       8     reserved, data reference index
//   16      4     version, revision level
//   20      4     vendor
//   24      8     temporal and spatial quality
//   32      2     width
//   34      2     height
//   36      8     horizontal and vertical resolution (16.16)
//   44      4     data size (0: up to the end)
//   48      2     frame count
//   50      32    compressor name (a length byte, then text)
//   82      2     depth: 1..32 bits per pixel, 33..40 grey of 1, 2, 4, 8 bits
//   84      2     colour table ID: 0 = a colour table follows at 86, -1 = none
//
// A colour table: 4 seed, 2 flags, 2 entries - 1, then 8 bytes per entry
// (2 value, then red, green and blue as 16 bits each).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "toolbox/byteorder.h"

#include "pellorkit/picture/av_library.h"

namespace {

constexpr int64_t kDescriptionSize = 86;

using nr::set_reason;

bool size_allowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kNRPictureMaxSide && height <= kNRPictureMaxSide &&
           width * height <= kNRPictureMaxPixels;
}

std::string size_refusal(int64_t width, int64_t height) {
    return "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels is refused (at most " + std::to_string(kNRPictureMaxSide) + " a side and " +
           std::to_string(kNRPictureMaxPixels) + " pixels)";
}

// The description's fields that decoding needs; false with the reason.
struct ImageDescription {
    NRImageInfo info{};
    int64_t header = 0;  // the description's own size: where the image starts
    int16_t clut_id = -1;
};

bool read_description(const unsigned char *b, int64_t size, ImageDescription *d, std::string *why) {
    if (size < kDescriptionSize) {
        *why = "the image atom holds " + std::to_string(size) + " bytes, fewer than an image description's 86";
        return false;
    }
    const int64_t header = tb_read32(b);
    if (header < kDescriptionSize || header > size) {
        *why = "the image description claims " + std::to_string(header) + " bytes, but " + std::to_string(size) +
               " are there";
        return false;
    }
    d->header = header;
    d->info.codec = tb_read32(b + 4);
    d->info.width = static_cast<int16_t>(tb_read16(b + 32));
    d->info.height = static_cast<int16_t>(tb_read16(b + 34));
    d->info.depth = static_cast<int16_t>(tb_read16(b + 82));
    d->clut_id = static_cast<int16_t>(tb_read16(b + 84));
    const int64_t claimed = tb_read32(b + 44);
    const int64_t present = size - header;
    // 0 leaves the size to the atom; a larger claim than the bytes there is
    // a cut image. Bytes beyond the claim (the real sample has one) are left.
    if (claimed > present) {
        *why = "the image description claims " + std::to_string(claimed) + " bytes of image data, but " +
               std::to_string(present) + " follow it";
        return false;
    }
    d->info.dataSize = claimed == 0 ? present : claimed;
    if (!size_allowed(d->info.width, d->info.height)) {
        *why = size_refusal(d->info.width, d->info.height);
        return false;
    }
    return true;
}

}  // namespace

void nr_picture_dispose(NRPicture *picture) {
    if (picture == nullptr) return;
    std::free(picture->pixels);
    *picture = NRPicture{0, 0, nullptr};
}

int nr_describe_image_atom(const void *bytes, int64_t size, NRImageInfo *info, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (bytes == nullptr || info == nullptr || size < 0) {
        set_reason(reason, "no image atom");
        return paramErr;
    }
    ImageDescription d;
    std::string why;
    if (!read_description(static_cast<const unsigned char *>(bytes), size, &d, &why)) {
        set_reason(reason, why);
        return paramErr;
    }
    *info = d.info;
    return noErr;
}

#ifndef TESSIK_HAVE_LIBAV

namespace {
constexpr char kNoSupport[] = "this build has no image support (it was built without libavcodec)";
}

int nr_pictures_supported(void) { return 0; }

int nr_decode_image_atom(const void *, int64_t, NRPicture *picture, char **reason) {
    if (picture != nullptr) *picture = NRPicture{0, 0, nullptr};
    set_reason(reason, kNoSupport);
    return unimpErr;
}

int nr_picture_to_png(const NRPicture *, uint8_t **png, size_t *png_size, char **reason) {
    if (png != nullptr) *png = nullptr;
    if (png_size != nullptr) *png_size = 0;
    set_reason(reason, kNoSupport);
    return unimpErr;
}

int nr_apng_begin(const NRWriter *, int32_t, int32_t, uint32_t, NRApng *apng, char **reason) {
    if (apng != nullptr) *apng = nullptr;
    set_reason(reason, kNoSupport);
    return unimpErr;
}

int nr_apng_frame(NRApng, const NRPicture *, uint16_t, uint16_t, char **reason) {
    set_reason(reason, kNoSupport);
    return unimpErr;
}

int nr_apng_end(NRApng, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    return noErr;
}

#else

namespace {

const nr::av::Library &av() { return nr::av::library(); }

// A compression type as text, '?' for a byte that is no printable character.
std::string fourcc_text(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xff);
        s += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

constexpr char kNoLibraries[] = "image support needs libavcodec, libavutil and libswscale, which cannot be loaded";

}  // namespace

namespace {
struct CodecName {
    uint32_t type;
    AVCodecID id;
};

// The compression types whose decoder libavcodec has.
AVCodecID codec_of(uint32_t type) {
    static const CodecName kCodecs[] = {
        {tb_fourcc("rle "), AV_CODEC_ID_QTRLE},   {tb_fourcc("smc "), AV_CODEC_ID_SMC},
        {tb_fourcc("rpza"), AV_CODEC_ID_RPZA},    {tb_fourcc("cvid"), AV_CODEC_ID_CINEPAK},
        {tb_fourcc("8BPS"), AV_CODEC_ID_8BPS},    {tb_fourcc("qdrw"), AV_CODEC_ID_QDRAW},
        {tb_fourcc("WRLE"), AV_CODEC_ID_MSRLE},   {tb_fourcc("jpeg"), AV_CODEC_ID_MJPEG},
        {tb_fourcc("png "), AV_CODEC_ID_PNG},     {tb_fourcc("gif "), AV_CODEC_ID_GIF},
        {tb_fourcc("tga "), AV_CODEC_ID_TARGA},   {tb_fourcc("tiff"), AV_CODEC_ID_TIFF},
        {tb_fourcc("raw "), AV_CODEC_ID_RAWVIDEO}, {tb_fourcc("SVQ1"), AV_CODEC_ID_SVQ1},
        {tb_fourcc("SVQ3"), AV_CODEC_ID_SVQ3},    {tb_fourcc("h263"), AV_CODEC_ID_H263},
        {tb_fourcc("mjpa"), AV_CODEC_ID_MJPEG},   {tb_fourcc("avc1"), AV_CODEC_ID_H264},
    };
    for (const CodecName &c : kCodecs) {
        if (c.type == type) return c.id;
    }
    return AV_CODEC_ID_NONE;
}

// The palette of an image of at most 8 bits, as 0xAARRGGBB: the colour
// table that follows the description, or the one its depth implies. False
// when there is none to be had (a colour image of 2 or 4 bits without a
// table: it is not guessed).
bool palette_of(const unsigned char *b, const ImageDescription &d, uint32_t pal[256], std::string *why) {
    const int depth = d.info.depth;
    const bool grey = depth > 32;
    const int bits = grey ? depth - 32 : depth;
    const int colours = 1 << bits;
    std::fill(pal, pal + 256, 0xff000000u);
    if (d.clut_id == 0 && !grey) {
        if (d.header < kDescriptionSize + 8) {
            *why = "the image description says a colour table follows, but it has no room for one";
            return false;
        }
        const unsigned char *t = b + kDescriptionSize;
        const int64_t entries = static_cast<int64_t>(tb_read16(t + 6)) + 1;
        if (kDescriptionSize + 8 + entries * 8 > d.header) {
            *why = "the colour table's " + std::to_string(entries) + " entries run past the image description";
            return false;
        }
        const bool by_value = (tb_read16(t + 4) & 0x8000) == 0;
        for (int64_t i = 0; i < entries && i < 256; ++i) {
            const unsigned char *e = t + 8 + i * 8;
            // A device table lists entries in order; otherwise each says its index.
            const int64_t at = by_value ? tb_read16(e) : i;
            if (at < 0 || at > 255) continue;
            pal[at] = 0xff000000u | (static_cast<uint32_t>(e[2]) << 16) | (static_cast<uint32_t>(e[4]) << 8) | e[6];
        }
        return true;
    }
    if (grey || bits == 1) {
        // From white to black.
        for (int i = 0; i < colours; ++i) {
            const uint32_t v = 255u - static_cast<uint32_t>(i * 255 / (colours - 1));
            pal[i] = 0xff000000u | (v << 16) | (v << 8) | v;
        }
        return true;
    }
    if (bits == 8) {
        // The system's 8-bit table: a 6x6x6 cube from white down (black left
        // out), ramps of red, green, blue and grey, then black.
        static const uint32_t kRamp[10] = {0xee, 0xdd, 0xbb, 0xaa, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
        int n = 0;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int bl = 0; bl < 6 && n < 215; ++bl)
                    pal[n++] = 0xff000000u | ((0xffu - r * 0x33u) << 16) | ((0xffu - g * 0x33u) << 8) |
                               (0xffu - bl * 0x33u);
        for (int shift : {16, 8, 0})
            for (uint32_t v : kRamp) pal[n++] = 0xff000000u | (v << shift);
        for (uint32_t v : kRamp) pal[n++] = 0xff000000u | (v << 16) | (v << 8) | v;
        pal[n] = 0xff000000u;
        return true;
    }
    *why = "a " + std::to_string(bits) + "-bit colour image without a colour table";
    return false;
}

struct Decoder {
    AVCodecContext *ctx = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    ~Decoder() {
        av().av_frame_free(&frame);
        av().av_packet_free(&packet);
        av().avcodec_free_context(&ctx);
    }
};

// Converts the decoded frame to RGBA into *picture; false with the reason.
bool to_rgba(const AVFrame *f, NRPicture *picture, std::string *why) {
    if (!size_allowed(f->width, f->height)) {
        *why = size_refusal(f->width, f->height);
        return false;
    }
    SwsContext *sws = av().sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        *why = std::string("no conversion from the decoder's pixel format ") +
               (av().av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format)) != nullptr
                    ? av().av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format))
                    : "?") +
               " to RGBA";
        return false;
    }
    const size_t bytes = static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 4;
    auto *pixels = static_cast<uint8_t *>(std::malloc(bytes));
    if (pixels == nullptr) {
        av().sws_freeContext(sws);
        *why = "out of memory";
        return false;
    }
    uint8_t *dst[4] = {pixels, nullptr, nullptr, nullptr};
    int stride[4] = {f->width * 4, 0, 0, 0};
    const int rows = av().sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    av().sws_freeContext(sws);
    if (rows != f->height) {
        std::free(pixels);
        *why = "the decoded image could not be converted to RGBA";
        return false;
    }
    // A format without alpha leaves RGBA's alpha to the converter; make
    // sure such a picture is opaque.
    const AVPixFmtDescriptor *desc = av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) == 0 && (desc->flags & AV_PIX_FMT_FLAG_PAL) == 0) {
        for (size_t i = 3; i < bytes; i += 4) pixels[i] = 255;
    }
    *picture = NRPicture{f->width, f->height, pixels};
    return true;
}

int decode(const unsigned char *b, const ImageDescription &d, NRPicture *picture, std::string *why) {
    const AVCodecID id = codec_of(d.info.codec);
    const AVCodec *codec = id == AV_CODEC_ID_NONE ? nullptr : av().avcodec_find_decoder(id);
    if (codec == nullptr) {
        *why = "no decoder for codec '" + fourcc_text(d.info.codec) + "'";
        return unimpErr;
    }
    Decoder dec;
    dec.ctx = av().avcodec_alloc_context3(codec);
    dec.packet = av().av_packet_alloc();
    dec.frame = av().av_frame_alloc();
    if (dec.ctx == nullptr || dec.packet == nullptr || dec.frame == nullptr) {
        *why = "out of memory";
        return memFullErr;
    }
    const int depth = d.info.depth;
    dec.ctx->width = d.info.width;
    dec.ctx->height = d.info.height;
    dec.ctx->coded_width = d.info.width;
    dec.ctx->coded_height = d.info.height;
    dec.ctx->bits_per_coded_sample = depth > 32 ? depth - 32 : depth;
    const uint32_t c = d.info.codec;
    dec.ctx->codec_tag = (c >> 24) | ((c >> 8) & 0xff00) | ((c << 8) & 0xff0000) | (c << 24);
    dec.ctx->thread_count = 1;
    dec.ctx->max_pixels = kNRPictureMaxPixels;
    if (av().avcodec_open2(dec.ctx, codec, nullptr) < 0) {
        *why = "the decoder for codec '" + fourcc_text(c) + "' does not take this image (" +
               std::to_string(d.info.width) + "x" + std::to_string(d.info.height) + ", depth " +
               std::to_string(depth) + ")";
        return unimpErr;
    }
    // The decoders read past the end in whole words: the bytes go into a
    // block with the padding they expect.
    if (av().av_new_packet(dec.packet, static_cast<int>(d.info.dataSize)) < 0) {
        *why = "out of memory";
        return memFullErr;
    }
    std::memcpy(dec.packet->data, b + d.header, static_cast<size_t>(d.info.dataSize));
    dec.packet->flags |= AV_PKT_FLAG_KEY;
    const int bits = depth > 32 ? depth - 32 : depth;
    if (bits <= 8 && id != AV_CODEC_ID_PNG && id != AV_CODEC_ID_GIF && id != AV_CODEC_ID_MJPEG &&
        id != AV_CODEC_ID_TIFF) {
        uint32_t pal[256];
        if (!palette_of(b, d, pal, why)) return paramErr;
        uint8_t *side = av().av_packet_new_side_data(dec.packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side == nullptr) {
            *why = "out of memory";
            return memFullErr;
        }
        std::memcpy(side, pal, AVPALETTE_SIZE);
    }
    int got = av().avcodec_send_packet(dec.ctx, dec.packet);
    if (got >= 0) {
        got = av().avcodec_receive_frame(dec.ctx, dec.frame);
        if (got == AVERROR(EAGAIN)) {
            av().avcodec_send_packet(dec.ctx, nullptr);
            got = av().avcodec_receive_frame(dec.ctx, dec.frame);
        }
    }
    if (got < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = "";
        av().av_strerror(got, text, sizeof text);
        *why = "the image data is damaged: codec '" + fourcc_text(c) + "' says: " + text;
        return paramErr;
    }
    if (dec.frame->decode_error_flags != 0 || (dec.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        *why = "the image data is damaged: codec '" + fourcc_text(c) + "' decoded it with errors";
        return paramErr;
    }
    if (!to_rgba(dec.frame, picture, why)) return paramErr;
    return noErr;
}

}  // namespace

int nr_pictures_supported(void) { return av().pictures ? 1 : 0; }

int nr_decode_image_atom(const void *bytes, int64_t size, NRPicture *picture, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (picture != nullptr) *picture = NRPicture{0, 0, nullptr};
    if (bytes == nullptr || picture == nullptr || size < 0) {
        set_reason(reason, "no image atom");
        return paramErr;
    }
    const auto *b = static_cast<const unsigned char *>(bytes);
    ImageDescription d;
    std::string why;
    if (!read_description(b, size, &d, &why)) {
        set_reason(reason, why);
        return paramErr;
    }
    if (!av().pictures) {
        set_reason(reason, kNoLibraries);
        return unimpErr;
    }
    if (d.info.dataSize > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        set_reason(reason, "the image data is too large");
        return paramErr;
    }
    const int status = decode(b, d, picture, &why);
    if (status != noErr) set_reason(reason, why);
    return status;
}

namespace {

bool opaque(const NRPicture &p) {
    const size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4;
    for (size_t i = 3; i < n; i += 4) {
        if (p.pixels[i] != 255) return false;
    }
    return true;
}

// Encodes with libavcodec's PNG encoder, RGB24 or RGBA; the packet's bytes
// are the whole file.
int encode_png(const NRPicture &p, bool rgb, std::vector<uint8_t> *out, std::string *why) {
    const AVCodec *codec = av().avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        *why = "this libavcodec has no PNG encoder";
        return unimpErr;
    }
    AVCodecContext *ctx = av().avcodec_alloc_context3(codec);
    AVFrame *frame = av().av_frame_alloc();
    AVPacket *packet = av().av_packet_alloc();
    int status = noErr;
    auto done = [&](int s, const char *text) {
        if (text != nullptr) *why = text;
        av().av_packet_free(&packet);
        av().av_frame_free(&frame);
        av().avcodec_free_context(&ctx);
        return s;
    };
    if (ctx == nullptr || frame == nullptr || packet == nullptr) return done(memFullErr, "out of memory");
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA;
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    if (av().avcodec_open2(ctx, codec, nullptr) < 0) return done(paramErr, "the PNG encoder refused the picture");
    frame->width = p.width;
    frame->height = p.height;
    frame->format = ctx->pix_fmt;
    if (av().av_frame_get_buffer(frame, 0) < 0) return done(memFullErr, "out of memory");
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *src = p.pixels + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 4;
        uint8_t *dst = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        if (!rgb) {
            std::memcpy(dst, src, static_cast<size_t>(p.width) * 4);
            continue;
        }
        for (int x = 0; x < p.width; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    if (av().avcodec_send_frame(ctx, frame) < 0 || av().avcodec_receive_packet(ctx, packet) < 0)
        return done(paramErr, "the PNG encoder failed");
    try {
        out->assign(packet->data, packet->data + packet->size);
    } catch (const std::bad_alloc &) {
        return done(memFullErr, "out of memory");
    }
    return done(status, nullptr);
}

bool picture_ok(const NRPicture *p) {
    return p != nullptr && p->pixels != nullptr && size_allowed(p->width, p->height);
}

}  // namespace

int nr_picture_to_png(const NRPicture *picture, uint8_t **png, size_t *png_size, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (png != nullptr) *png = nullptr;
    if (png_size != nullptr) *png_size = 0;
    if (!picture_ok(picture) || png == nullptr || png_size == nullptr) {
        set_reason(reason, "no picture to encode");
        return paramErr;
    }
    if (!av().pictures) {
        set_reason(reason, kNoLibraries);
        return unimpErr;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    const int status = encode_png(*picture, opaque(*picture), &bytes, &why);
    if (status != noErr) {
        set_reason(reason, why);
        return status;
    }
    *png = static_cast<uint8_t *>(std::malloc(bytes.size()));
    if (*png == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    std::memcpy(*png, bytes.data(), bytes.size());
    *png_size = bytes.size();
    return noErr;
}

// The animated PNG is assembled here around libavcodec's PNG output rather
// than with its 'apng' encoder: that encoder leaves the animation control
// chunk and the frame sequence to libavformat's muxer, a second library for
// three small chunks. Each frame is encoded as a PNG of RGB pixels (so that
// every frame has the first one's header); the first frame's IDAT chunks
// stay IDAT, later frames' become fdAT, and each frame is preceded by its
// fcTL. Frames are whole pictures: disposal "none", blending "source".
struct NRApngRecord {
    const NRWriter *writer;
    int32_t width;
    int32_t height;
    uint32_t frames;
    uint32_t added = 0;
    uint32_t sequence = 0;
    bool failed = false;
    std::vector<uint8_t> chunk;
};

namespace {

uint32_t png_crc(const uint8_t *bytes, size_t size) {
    const AVCRC *table = av().av_crc_get_table(AV_CRC_32_IEEE_LE);
    return ~av().av_crc(table, ~0u, bytes, size);
}

// Writes one chunk: length, type, data, CRC of type and data.
bool put_chunk(NRApngRecord *a, const char *type, const uint8_t *data, size_t size) {
    if (a->failed) return false;
    std::vector<uint8_t> &c = a->chunk;
    c.resize(8 + size + 4);
    tb_write32(c.data(), static_cast<uint32_t>(size));
    std::memcpy(c.data() + 4, type, 4);
    if (size > 0) std::memcpy(c.data() + 8, data, size);
    tb_write32(c.data() + 8 + size, png_crc(c.data() + 4, size + 4));
    if (a->writer->write(a->writer->context, reinterpret_cast<const char *>(c.data()), c.size()) != 0)
        a->failed = true;
    return !a->failed;
}

}  // namespace

int nr_apng_begin(const NRWriter *writer, int32_t width, int32_t height, uint32_t frames, NRApng *apng,
                  char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (apng != nullptr) *apng = nullptr;
    if (writer == nullptr || writer->write == nullptr || apng == nullptr || frames == 0 ||
        frames > 0x7fffffffu / 2 || !size_allowed(width, height)) {
        set_reason(reason, "no writer, no frames, or a size outside the limits");
        return paramErr;
    }
    if (!av().pictures) {
        set_reason(reason, kNoLibraries);
        return unimpErr;
    }
    *apng = new (std::nothrow) NRApngRecord{writer, width, height, frames, 0, 0, false, {}};
    if (*apng == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    return noErr;
}

int nr_apng_frame(NRApng a, const NRPicture *frame, uint16_t delay_num, uint16_t delay_den, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (a == nullptr || !picture_ok(frame) || frame->width != a->width || frame->height != a->height ||
        a->added >= a->frames) {
        set_reason(reason, "a frame of another size than the animation's, or one too many");
        return paramErr;
    }
    std::vector<uint8_t> png;
    std::string why;
    const int status = encode_png(*frame, true, &png, &why);
    if (status != noErr) {
        set_reason(reason, why);
        return status;
    }
    const bool first = a->added == 0;
    size_t at = 8;
    bool wrote_control = false;
    auto control = [&]() {
        uint8_t f[26];
        tb_write32(f, a->sequence++);
        tb_write32(f + 4, static_cast<uint32_t>(a->width));
        tb_write32(f + 8, static_cast<uint32_t>(a->height));
        tb_write32(f + 12, 0);
        tb_write32(f + 16, 0);
        tb_write16(f + 20, delay_num);
        tb_write16(f + 22, delay_den);
        f[24] = 0;  // dispose: none
        f[25] = 0;  // blend: source
        wrote_control = true;
        return put_chunk(a, "fcTL", f, sizeof f);
    };
    if (first) {
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (a->writer->write(a->writer->context, reinterpret_cast<const char *>(kSignature), 8) != 0)
            a->failed = true;
    }
    // The encoder's own output is trusted no further than any other bytes.
    while (at + 12 <= png.size() && !a->failed) {
        const uint32_t length = tb_read32(png.data() + at);
        if (length > png.size() - at - 12) break;
        const char *type = reinterpret_cast<const char *>(png.data() + at + 4);
        const uint8_t *data = png.data() + at + 8;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (first) {
                put_chunk(a, "IHDR", data, length);
                uint8_t ac[8];
                tb_write32(ac, a->frames);
                tb_write32(ac + 4, 0);  // plays forever
                put_chunk(a, "acTL", ac, sizeof ac);
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!wrote_control) control();
            if (first) {
                put_chunk(a, "IDAT", data, length);
            } else {
                std::vector<uint8_t> fd(4 + length);
                tb_write32(fd.data(), a->sequence++);
                std::memcpy(fd.data() + 4, data, length);
                put_chunk(a, "fdAT", fd.data(), fd.size());
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (first && !wrote_control) {
            // Ancillary chunks before the image data, from the first frame.
            put_chunk(a, std::string(type, 4).c_str(), data, length);
        }
        at += 12 + length;
    }
    ++a->added;
    if (a->failed) {
        set_reason(reason, "the animation could not be written");
        return ioErr;
    }
    if (!wrote_control) {
        set_reason(reason, "the PNG encoder gave no image data");
        return paramErr;
    }
    return noErr;
}

int nr_apng_end(NRApng a, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (a == nullptr) return noErr;
    int status = noErr;
    if (a->added != a->frames) {
        set_reason(reason, "the animation got " + std::to_string(a->added) + " of its " +
                               std::to_string(a->frames) + " frames");
        status = paramErr;
    } else if (!put_chunk(a, "IEND", nullptr, 0)) {
        set_reason(reason, "the animation could not be written");
        status = ioErr;
    }
    delete a;
    return status;
}

#endif
