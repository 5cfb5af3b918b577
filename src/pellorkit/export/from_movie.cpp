// from_movie.cpp - export settings read back from a movie: what the movie's
// first video and first sound stream tell (through libavformat), which
// tracks it has and whether its movie atom comes before its media data,
// written in the layout of an exporter's own settings file:
//
//   sean > vide > sptl tprl drat mpso mfra psfr bfra mpes hard ends cflg
//                 cmfr clut cdec vers trnc
//        > isiz > iwdt ihgt pwdt phgt clap pasp scam dint uenf
//        > soun > ssct ssrt ssss sscc vers
//        > envi, enso
//        > save > fast ssty
//
// every atom with ID 1, in that order. What a movie cannot tell (the
// qualities, the codec flags, the exporter's own atoms, the settings of a
// track the movie does not have) is written as that exporter writes it,
// and the note says so.
//
// libavformat (and the libavcodec and libavutil it comes with) is opened
// at run time with dlopen, as the picture support opens libavcodec, so that
// the library and the tool run without it; only this call then fails.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/export/words.h"
#include "pellorkit/meaning/codecs.h"
#include "toolbox/byteorder.h"
#include "toolbox/toolbox.h"

#ifdef TESSIK_HAVE_LIBAVFORMAT
#include "pellorkit/picture/av_library.h"
#endif

// The names below are this file's own; the namespace keeps them apart from
// the other files of a batch build.
namespace movie_settings {
namespace {

using nr::set_reason;

// ---- the layout ----------------------------------------------------------

// One atom of the layout: its depth under the root (1 or 2), type, and for
// a leaf its bytes as the exporter writes them (a parent has none).
struct LayoutAtom {
    int depth;
    OSType type;
    bool parent;
    std::string data;
};

std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string bytes_of(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

std::vector<LayoutAtom> exporter_layout() {
    const auto leaf = [](const char (&type)[5], std::string data) {
        return LayoutAtom{2, tb_fourcc(type), false, std::move(data)};
    };
    const auto parent = [](const char (&type)[5]) { return LayoutAtom{1, tb_fourcc(type), true, {}}; };
    const auto top_leaf = [](const char (&type)[5], std::string data) {
        return LayoutAtom{1, tb_fourcc(type), false, std::move(data)};
    };
    return {
        parent("vide"),
        // Animation, any codec, 32 bits, high spatial quality.
        leaf("sptl", bytes_of({'r', 'l', 'e', ' ', 0, 0, 0, 0, 0, 0x20, 0, 0, 0x03, 0})),
        // Normal temporal quality, the source's frame rate, 24 frames.
        leaf("tprl", bytes_of({0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x18})),
        leaf("drat", zeros(16)),
        leaf("mpso", zeros(1)),
        leaf("mfra", zeros(4)),
        leaf("psfr", zeros(4)),
        leaf("bfra", zeros(1)),
        leaf("mpes", zeros(2)),
        leaf("hard", zeros(20)),
        leaf("ends", zeros(2)),
        leaf("cflg", bytes_of({0, 0x44})),
        leaf("cmfr", "appl"),
        leaf("clut", ""),
        leaf("cdec", ""),
        leaf("vers", bytes_of({0, 0x03, 0, 0x1c, 0, 0x01, 0, 0})),
        leaf("trnc", zeros(1)),
        parent("isiz"),
        leaf("iwdt", zeros(4)),
        leaf("ihgt", zeros(4)),
        leaf("pwdt", zeros(4)),
        leaf("phgt", zeros(4)),
        leaf("clap", zeros(32)),
        leaf("pasp", zeros(8)),
        leaf("scam", zeros(4)),
        leaf("dint", zeros(1)),
        leaf("uenf", zeros(1)),
        parent("soun"),
        // 16-bit little-endian PCM, 22050 Hz, 16 bits, mono.
        leaf("ssct", "sowt"),
        leaf("ssrt", bytes_of({0x56, 0x22, 0, 0})),
        leaf("ssss", bytes_of({0, 0x10})),
        leaf("sscc", bytes_of({0, 0x01})),
        leaf("vers", bytes_of({0, 0x03, 0, 0x14, 0, 0x01, 0, 0})),
        top_leaf("envi", bytes_of({1})),
        top_leaf("enso", bytes_of({1})),
        parent("save"),
        leaf("fast", bytes_of({1})),
        leaf("ssty", bytes_of({0, 0x01})),
    };
}

// The leaf `type` under the parent `under` in the layout; NULL when the
// layout has none.
std::string *layout_leaf(std::vector<LayoutAtom> &layout, OSType under, OSType type) {
    OSType current = 0;
    for (LayoutAtom &a : layout) {
        if (a.depth == 1) current = a.parent ? a.type : 0;
        if (a.parent) continue;
        if ((a.depth == 1 ? 0 : current) == under && a.type == type) return &a.data;
    }
    return nullptr;
}

void put32(std::string *leaf, size_t at, uint32_t value) {
    if (leaf == nullptr || at + 4 > leaf->size()) return;
    unsigned char b[4];
    tb_write32(b, value);
    leaf->replace(at, 4, reinterpret_cast<const char *>(b), 4);
}

void put16(std::string *leaf, size_t at, uint16_t value) {
    if (leaf == nullptr || at + 2 > leaf->size()) return;
    unsigned char b[2];
    tb_write16(b, value);
    leaf->replace(at, 2, reinterpret_cast<const char *>(b), 2);
}

// The layout built with the container calls, atom after atom.
int build_layout(const std::vector<LayoutAtom> &layout, QTAtomContainer *out) {
    QTAtomContainer c = nullptr;
    OSErr err = QTNewAtomContainer(&c);
    if (err != noErr) return err;
    QTAtom current = kParentAtomIsContainer;
    for (const LayoutAtom &a : layout) {
        const QTAtom under = a.depth == 1 ? kParentAtomIsContainer : current;
        // An index past the children of the type appends the atom after all.
        const int16_t index = static_cast<int16_t>(QTCountChildrenOfType(c, under, a.type) + 1);
        QTAtom made = 0;
        err = QTInsertChild(c, under, a.type, 1, index, a.parent ? 0 : static_cast<int32_t>(a.data.size()),
                            a.parent ? nullptr : a.data.data(), &made);
        if (err != noErr) {
            QTDisposeAtomContainer(c);
            return err;
        }
        if (a.depth == 1 && a.parent) current = made;
    }
    *out = c;
    return noErr;
}

// ---- what the movie tells ------------------------------------------------

struct Told {
    bool video = false;
    OSType video_tag = 0;  // the sample description's tag, as stored
    OSType compressor = 0;
    int32_t depth = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t rate_num = 0;  // frames per second as a fraction; 0 when unknown
    int64_t rate_den = 0;
    int64_t frames = 0;
    int64_t key_frames = 0;  // frames with the key flag
    int64_t longest_run = 0;  // most frames from one key frame to the next (or to the end)
    bool reordered = false;  // a frame is shown before one decoded earlier
    int64_t video_bytes = 0;
    double video_seconds = 0;

    bool sound = false;
    OSType sound_tag = 0;
    OSType sound_format = 0;
    int32_t sample_rate = 0;
    int32_t sample_size = 0;
    int32_t channels = 0;

    int fast_start = -1;  // 1 the movie atom first, 0 the media data first, -1 not told
};

// Where the first sample description of the first track of a handler
// ('vide', 'soun') lies, its size and data format; false when there is none.
bool first_description(NRMovieWalk walk, OSType handler, int64_t *offset, int64_t *size, OSType *format) {
    const int32_t tracks = nr_movie_walk_track_count(walk);
    for (int32_t t = 1; t <= tracks; ++t) {
        NRMovieTrackInfo info;
        if (nr_movie_walk_track(walk, t, &info) != 0 || info.handlerType != handler) continue;
        return nr_movie_walk_description(walk, t, 1, offset, size, format) == 0;
    }
    return false;
}

// The depth that the first video description gives (greys as 33 to 40,
// which libavformat reports as a palette's bits); 0 when there is none to
// be read.
int32_t description_depth(NRMovieWalk walk, OSType *format) {
    int64_t offset = 0;
    int64_t size = 0;
    // The description and any colour table after it; a larger one is damage.
    if (!first_description(walk, tb_fourcc("vide"), &offset, &size, format) || size < 86 || size > 64 * 1024)
        return 0;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (nr_movie_walk_read(walk, offset, static_cast<int32_t>(size), bytes.data()) != 0) return 0;
    NRImageInfo image;
    if (nr_describe_image_atom(bytes.data(), size, &image, nullptr) != 0) return 0;
    return image.depth;
}

// The sample size that the first sound description gives (version 0 or 1;
// a version 2 description keeps it elsewhere); 0 when there is none to be
// read. The description: size, format, 6 reserved bytes, a data reference
// index, then version, revision, vendor, channels, sample size.
int32_t description_sample_size(NRMovieWalk walk, OSType *format) {
    int64_t offset = 0;
    int64_t size = 0;
    unsigned char head[28];
    if (!first_description(walk, tb_fourcc("soun"), &offset, &size, format) || size < 28 ||
        nr_movie_walk_read(walk, offset, 28, head) != 0)
        return 0;
    const uint16_t version = tb_read16(head + 16);
    const uint16_t bits = tb_read16(head + 26);
    return version <= 1 && bits >= 1 && bits <= 64 ? bits : 0;
}

// What the movie walk tells of a movie.
struct Walked {
    int fast_start = -1;  // the movie atom before the media data: 1, 0, or -1 for no QuickTime movie
    int32_t depth = 0;    // of the first video description; 0 for none
    OSType video_format = 0;  // that description's data format
    int32_t sample_size = 0;  // of the first sound description; 0 for none
    OSType sound_format = 0;
};

// Walks the movie: the order of its top-level atoms, its first video and
// sound descriptions. False with *why when the file cannot be opened at all.
bool walk_movie(const char *path, Walked *w, std::string *why) {
    NRMovieWalk walk = nullptr;
    char *reason = nullptr;
    if (nr_movie_walk_open_quiet(path, &walk, &reason) != 0) {
        *why = std::string("cannot read the movie: ") + (reason != nullptr ? reason : "it cannot be opened");
        std::free(reason);
        return false;
    }
    int64_t moov = -1;
    int64_t mdat = -1;
    const int32_t count = nr_movie_walk_atom_count(walk);
    for (int32_t i = 0; i < count; ++i) {
        NRMovieWalkAtom atom;
        if (nr_movie_walk_atom(walk, i, &atom) != 0 || atom.parent != -1) continue;
        if (atom.type == tb_fourcc("moov") && moov < 0) moov = atom.offset;
        if (atom.type == tb_fourcc("mdat") && mdat < 0) mdat = atom.offset;
    }
    w->fast_start = moov < 0 ? -1 : mdat < 0 || moov < mdat ? 1 : 0;
    if (moov >= 0) {
        w->depth = description_depth(walk, &w->video_format);
        w->sample_size = description_sample_size(walk, &w->sound_format);
    }
    nr_movie_walk_dispose(walk);
    return true;
}

#ifdef TESSIK_HAVE_LIBAVFORMAT

using FormatLibrary = nr::av::Library;

const FormatLibrary &format_library() { return nr::av::library(); }

std::string missing_library_reason() {
    return "reading a movie needs libavformat (libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR) +
           "), which cannot be loaded; install it (Debian and Ubuntu: sudo apt-get install libavformat" +
           std::to_string(LIBAVFORMAT_VERSION_MAJOR) + ")";
}

// A tag as libavformat keeps it (its first character in the lowest byte)
// turned into a four-character code.
OSType tag_code(uint32_t tag) {
    return ((tag & 0xffu) << 24) | ((tag >> 8 & 0xffu) << 16) | ((tag >> 16 & 0xffu) << 8) | (tag >> 24 & 0xffu);
}

// The stream's tag as a QuickTime movie stores it: the sample description's
// own in a QuickTime or MPEG-4 file; from another kind of file, the tag
// QuickTime movies give its codec, else its own.
OSType stream_tag(const FormatLibrary &lib, const AVFormatContext *ctx, const AVCodecParameters *par, bool video) {
    const bool quicktime = ctx->iformat != nullptr && ctx->iformat->name != nullptr &&
                           std::strncmp(ctx->iformat->name, "mov,", 4) == 0;
    if (!quicktime) {
        const AVCodecTag *const tables[] = {video ? lib.avformat_get_mov_video_tags()
                                                  : lib.avformat_get_mov_audio_tags(),
                                            nullptr};
        const unsigned int tag = lib.av_codec_get_tag(tables, par->codec_id);
        if (tag != 0) return tag_code(tag);
    }
    return tag_code(par->codec_tag);
}

int32_t channel_count(const AVCodecParameters *par) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
    return par->ch_layout.nb_channels;
#else
    return par->channels;
#endif
}

// Reads what the movie tells. 0; -1 with *why for a file libavformat cannot
// open; unimpErr when libavformat cannot be loaded; memFullErr.
int read_movie(const char *path, Told *told, std::string *why) {
    const FormatLibrary &lib = format_library();
    if (!lib.movies) {
        *why = missing_library_reason();
        return unimpErr;
    }
    AVFormatContext *ctx = nullptr;
    // "file:" keeps a name such as "http://..." or "a:b.mov" a file name:
    // libavformat would take what comes before a ':' for a protocol.
    const std::string url = std::string("file:") + path;
    int err = lib.avformat_open_input(&ctx, url.c_str(), nullptr, nullptr);
    if (err < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = "";
        lib.av_strerror(err, text, sizeof text);
        *why = std::string("cannot read it as a movie: ") + text;
        return -1;
    }
    if ((err = lib.avformat_find_stream_info(ctx, nullptr)) < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = "";
        lib.av_strerror(err, text, sizeof text);
        lib.avformat_close_input(&ctx);
        *why = std::string("cannot read the movie's streams: ") + text;
        return -1;
    }
    int video = -1;
    int sound = -1;
    for (unsigned int i = 0; i < ctx->nb_streams && i < INT_MAX; ++i) {
        const AVStream *st = ctx->streams[i];
        if (st == nullptr || st->codecpar == nullptr) continue;
        // A cover picture is one image, not a track of frames.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && sound < 0) sound = static_cast<int>(i);
    }
    if (video < 0 && sound < 0) {
        lib.avformat_close_input(&ctx);
        *why = "the movie has neither a video nor a sound track";
        return -1;
    }
    if (video >= 0) {
        const AVStream *st = ctx->streams[video];
        const AVCodecParameters *par = st->codecpar;
        told->video = true;
        told->video_tag = stream_tag(lib, ctx, par, true);
        told->compressor = nr::codecs::type_of_stored_tag(kNRCodecVideo, told->video_tag);
        told->depth = par->bits_per_coded_sample;
        told->width = par->width;
        told->height = par->height;
        AVRational rate = st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = st->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            told->rate_num = rate.num;
            told->rate_den = rate.den;
        }
    }
    if (sound >= 0) {
        const AVCodecParameters *par = ctx->streams[sound]->codecpar;
        told->sound = true;
        told->sound_tag = stream_tag(lib, ctx, par, false);
        told->sound_format = nr::codecs::type_of_stored_tag(kNRCodecSound, told->sound_tag);
        told->sample_rate = par->sample_rate;
        told->sample_size = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample
                                                           : lib.av_get_bits_per_sample(par->codec_id);
        told->channels = channel_count(par);
    }
    // The video packets in file order: key flags, sizes, durations, and
    // presentation times against the order of decoding.
    if (video >= 0) {
        AVPacket *pkt = lib.av_packet_alloc();
        if (pkt == nullptr) {
            lib.avformat_close_input(&ctx);
            return memFullErr;
        }
        // Only the video's packets are wanted: the others are skipped unread.
        for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
            if (ctx->streams[i] != nullptr && static_cast<int64_t>(i) != video) ctx->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVRational base = ctx->streams[video]->time_base;
        int64_t run = 0;
        int64_t duration = 0;
        bool durations = true;
        int64_t latest_pts = INT64_MIN;
        // A damaged movie ends its packets at the damage: what came before counts.
        while (lib.av_read_frame(ctx, pkt) >= 0) {
            if (pkt->stream_index == video) {
                const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
                if (key && told->frames > 0) {
                    told->longest_run = std::max(told->longest_run, run);
                    run = 0;
                }
                ++run;
                ++told->frames;
                told->key_frames += key;
                if (pkt->size > 0) told->video_bytes += pkt->size;
                if (pkt->duration > 0 && duration <= INT64_MAX - pkt->duration)
                    duration += pkt->duration;
                else
                    durations = false;
                if (pkt->pts != AV_NOPTS_VALUE) {
                    if (pkt->pts < latest_pts) told->reordered = true;
                    latest_pts = std::max(latest_pts, pkt->pts);
                }
            }
            lib.av_packet_unref(pkt);
        }
        told->longest_run = std::max(told->longest_run, run);
        lib.av_packet_free(&pkt);
        if (!durations || duration == 0) duration = ctx->streams[video]->duration;
        if (duration > 0 && base.num > 0 && base.den > 0)
            told->video_seconds = static_cast<double>(duration) * base.num / base.den;
    }
    lib.avformat_close_input(&ctx);
    return 0;
}

#else

int read_movie(const char *, Told *, std::string *why) {
    *why = "this build cannot read movies: libavformat's headers (libavformat-dev) were missing when it was built";
    return unimpErr;
}

#endif

// ---- from what is told to the layout -------------------------------------

std::string plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes what the movie told into the layout, and a line of the note for
// each field it did not tell.
void apply(const Told &t, std::vector<LayoutAtom> &layout, std::vector<std::string> &note) {
    const OSType vide = tb_fourcc("vide");
    const OSType soun = tb_fourcc("soun");
    const OSType isiz = tb_fourcc("isiz");
    std::string *sptl = layout_leaf(layout, vide, tb_fourcc("sptl"));
    std::string *tprl = layout_leaf(layout, vide, tb_fourcc("tprl"));
    note.push_back("quality: high spatial (0x300), normal temporal (0x200): a movie does not keep the quality it "
                   "was made at");
    if (t.video) {
        put32(sptl, 0, t.compressor);
        NRCodec codec;
        const bool known = nr_codec_find(kNRCodecVideo, t.compressor, &codec) == 0;
        if (!known)
            note.push_back("video: the compressor type " + nr::words::quoted_type(t.compressor) +
                           " is not in the codec table; written as the movie has it");
        if (t.depth > 0 && t.depth <= 40) {
            put16(sptl, 8, static_cast<uint16_t>(t.depth));
        } else {
            put16(sptl, 8, 0);
            note.push_back("depth: the movie gives none; written 0 (the codec's own)");
        }
        // Frames per second in 16.16, when it fits.
        uint32_t rate = 0;
        if (t.rate_num > 0 && t.rate_den > 0) {
            const double fixed = std::round(static_cast<double>(t.rate_num) * 65536.0 / static_cast<double>(t.rate_den));
            if (fixed >= 1 && fixed <= INT32_MAX) rate = static_cast<uint32_t>(fixed);
        }
        put32(tprl, 4, rate);
        if (rate == 0) note.push_back("frame rate: the movie gives none that fits; written 0 (the source's)");
        int64_t key = t.key_frames > 0 ? t.longest_run : 0;
        if (key > INT32_MAX) key = INT32_MAX;
        put32(tprl, 8, static_cast<uint32_t>(key));
        if (t.key_frames == 0) {
            note.push_back("key frames: no frame of the movie is marked as one; written 0 (the codec's own)");
        } else if (t.key_frames == 1 && t.frames > 1) {
            note.push_back("key frames: the movie has one key frame in " + plural(t.frames, "frame", "frames") +
                           ", so its distance is at least that; written " + std::to_string(key));
        }
        // A data rate is a limit the encoder keeps to: said for a codec that
        // takes one, as the average the movie has.
        std::string *drat = layout_leaf(layout, vide, tb_fourcc("drat"));
        if (known && codec.bit_rate && t.video_seconds > 0) {
            const double per_second = std::ceil(static_cast<double>(t.video_bytes) / t.video_seconds);
            put32(drat, 0, per_second >= INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(per_second));
        } else if (known && codec.bit_rate) {
            note.push_back("data rate: the movie gives no video duration; written 0 (no limit)");
        } else {
            const std::string who = known ? std::string(codec.name) : nr::words::quoted_type(t.compressor);
            note.push_back("data rate: " + who + " is not made to a data rate; written 0 (no limit)");
        }
        put32(layout_leaf(layout, isiz, tb_fourcc("iwdt")), 0, static_cast<uint32_t>(std::max(t.width, 0)));
        put32(layout_leaf(layout, isiz, tb_fourcc("ihgt")), 0, static_cast<uint32_t>(std::max(t.height, 0)));
        if (t.width <= 0 || t.height <= 0) note.push_back("size: the movie gives none; written 0 (the source's)");
        std::string *bfra = layout_leaf(layout, vide, tb_fourcc("bfra"));
        if (bfra != nullptr && !bfra->empty()) (*bfra)[0] = t.reordered ? '\1' : '\0';
    } else {
        note.push_back("video: the movie has no video track: 'vide' and 'isiz' hold an exporter's defaults "
                       "(Animation, 32-bit, key frames every 24 frames) and 'envi' is off");
    }
    if (t.sound) {
        put32(layout_leaf(layout, soun, tb_fourcc("ssct")), 0, t.sound_format);
        NRCodec codec;
        if (nr_codec_find(kNRCodecSound, t.sound_format, &codec) != 0)
            note.push_back("sound: the sound format " + nr::words::quoted_type(t.sound_format) +
                           " is not in the codec table; written as the movie has it");
        uint32_t rate = 0;
        if (t.sample_rate > 0 && t.sample_rate <= 0xffff) rate = static_cast<uint32_t>(t.sample_rate) << 16;
        put32(layout_leaf(layout, soun, tb_fourcc("ssrt")), 0, rate);
        if (rate == 0)
            note.push_back("sample rate: " +
                           (t.sample_rate > 0 ? std::to_string(t.sample_rate) + " Hz does not fit the setting"
                                              : std::string("the movie gives none")) +
                           "; written 0 (the source's)");
        const int32_t size = t.sample_size > 0 && t.sample_size <= 64 ? t.sample_size : 0;
        put16(layout_leaf(layout, soun, tb_fourcc("ssss")), 0, static_cast<uint16_t>(size));
        if (size == 0) note.push_back("sample size: the movie gives none; written 0 (the source's)");
        const int32_t channels = t.channels > 0 && t.channels <= INT16_MAX ? t.channels : 0;
        put16(layout_leaf(layout, soun, tb_fourcc("sscc")), 0, static_cast<uint16_t>(channels));
        if (channels == 0) note.push_back("channels: the movie gives none; written 0 (the source's)");
    } else {
        note.push_back("sound: the movie has no sound track: 'soun' holds an exporter's defaults (16-bit "
                       "little-endian PCM, 22050 Hz, mono) and 'enso' is off");
    }
    std::string *envi = layout_leaf(layout, 0, tb_fourcc("envi"));
    std::string *enso = layout_leaf(layout, 0, tb_fourcc("enso"));
    if (envi != nullptr && !envi->empty()) (*envi)[0] = t.video ? '\1' : '\0';
    if (enso != nullptr && !enso->empty()) (*enso)[0] = t.sound ? '\1' : '\0';
    std::string *fast = layout_leaf(layout, tb_fourcc("save"), tb_fourcc("fast"));
    if (t.fast_start >= 0) {
        if (fast != nullptr && !fast->empty()) (*fast)[0] = t.fast_start ? '\1' : '\0';
    } else {
        note.push_back("fast start: the file is no QuickTime movie whose atoms tell; written on");
    }
    note.push_back("the rest: codec flags 0x44, manufacturer 'appl', no colour table or codec settings, the "
                   "component versions and the exporter's own atoms, as an exporter writes them");
}

}  // namespace
}  // namespace movie_settings

int nr_settings_from_movie(const char *movie, QTAtomContainer *settings, char **note, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (note != nullptr) *note = nullptr;
    if (settings == nullptr) return paramErr;
    *settings = nullptr;
    if (movie == nullptr || *movie == '\0') {
        nr::set_reason(reason, "no movie named");
        return paramErr;
    }
    using namespace movie_settings;
    Told told;
    std::string why;
    // The walk opens the file first: a missing file or a folder is said in
    // the system's words.
    Walked walked;
    if (!walk_movie(movie, &walked, &why)) {
        nr::set_reason(reason, why);
        return -1;
    }
    const int status = read_movie(movie, &told, &why);
    if (status != 0) {
        nr::set_reason(reason, why.empty() ? "out of memory" : why);
        return status;
    }
    told.fast_start = walked.fast_start;
    // The walk's first description is of the stream libavformat read when
    // their formats agree.
    if (told.video && walked.depth > 0 && walked.video_format == told.video_tag) told.depth = walked.depth;
    const int32_t described_sample_size = walked.sound_format == told.sound_tag ? walked.sample_size : 0;
    // A format of one sample size has it; for another, the description's
    // size is the size as played (IMA 4:1's 16 bits, where libavformat
    // counts the 4 bits it is coded in); libavformat's own comes last.
    if (told.sound) {
        const int32_t fixed = nr::codecs::fixed_sample_size(told.sound_format);
        if (fixed > 0)
            told.sample_size = fixed;
        else if (described_sample_size > 0)
            told.sample_size = described_sample_size;
    }
    std::vector<LayoutAtom> layout = exporter_layout();
    std::vector<std::string> lines;
    apply(told, layout, lines);
    const int built = build_layout(layout, settings);
    if (built != noErr) {
        nr::set_reason(reason, "out of memory");
        return built;
    }
    if (note != nullptr) {
        std::string text;
        for (const std::string &line : lines) text += line + "\n";
        *note = strdup(text.c_str());
        if (*note == nullptr) {
            nr_document_dispose(*settings);
            *settings = nullptr;
            nr::set_reason(reason, "out of memory");
            return memFullErr;
        }
    }
    return 0;
}
