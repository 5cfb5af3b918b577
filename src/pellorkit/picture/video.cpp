// video.cpp - frames encoded into a video file with libavcodec and written
// with libavformat: the container and its codec picked by the file name's
// extension, each frame at its own time with its own duration (the track's
// time scale is the streams' time base, so times are kept as they are where
// the container can hold them), and a movie's sound copied in packet for
// packet, interleaved with the frames by time.
//
// The frames arrive as RGBA; each codec gets them in the pixel format it
// takes that loses least (FFV1 and Animation keep every byte, H.264 and VP9
// take yuv420p, which players on the web expect). An encoder with a delay
// (H.264's B-frames) gives its packets later and out of order: each frame's
// duration waits, keyed by its time, for the packet that carries it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/picture/av_library.h"

namespace video_out {
namespace {

// The same four extensions that kContainers maps, in the words the error messages show to the
// user.
constexpr char kExtensions[] = ".mkv, .mp4, .webm or .mov";

// Adapts an NRFrameSink call to nr_video_frame: the context is the NRVideo handle, and the fifth,
// unnamed argument is ignored.
int sink_frame(void *context, const NRPicture *frame, int64_t time, uint32_t duration, uint32_t, char **reason) {
    return nr_video_frame(static_cast<NRVideo>(context), frame, time, duration, reason);
}

}  // namespace
}  // namespace video_out

const char *nr_video_extensions(void) { return video_out::kExtensions; }

// The sink only points at the video; the caller still owns it, finishes it and disposes of it.
NRFrameSink nr_video_sink(NRVideo video) { return NRFrameSink{video_out::sink_frame, video}; }

#if !defined(TESSIK_HAVE_LIBAV) || !defined(TESSIK_HAVE_LIBAVFORMAT)

struct NRVideoRecord {};

// *video is cleared so that a caller testing the handle sees none, and unimpErr tells it that this
// build cannot write video.
int nr_video_open(const char *, const NRVideoSpec *, NRVideo *video, char **reason) {
    if (video != nullptr) *video = nullptr;
    nr::set_reason(reason, "this build cannot write video (it was built without libavcodec or libavformat)");
    return unimpErr;
}

const char *nr_video_codec_name(NRVideo) { return ""; }

int nr_video_add_sound(NRVideo, const char *, char **note, char **reason) {
    if (note != nullptr) *note = nullptr;
    nr::set_reason(reason, "no video");
    return paramErr;
}

int nr_video_frame(NRVideo, const NRPicture *, int64_t, uint32_t, char **reason) {
    nr::set_reason(reason, "no video");
    return paramErr;
}

int nr_video_finish(NRVideo, char **reason) {
    nr::set_reason(reason, "no video");
    return paramErr;
}

void nr_video_dispose(NRVideo) {}

#else

namespace video_out {
namespace {

const nr::av::Library &lib() { return nr::av::library(); }

// The containers that the extensions pick, and the codec each gets.
struct Container {
    const char *extension;
    const char *muxer;    // libavformat's name
    const char *encoder;  // libavcodec's name
};

constexpr Container kContainers[] = {
    {".mkv", "matroska", "ffv1"},
    {".mp4", "mp4", "libx264"},
    {".webm", "webm", "libvpx-vp9"},
    {".mov", "mov", "qtrle"},
};

// Matches the end of the name, ignoring case, and the name must be longer than the extension.
// "Clip.MP4" picks mp4; a bare ".mp4" picks nothing.
const Container *container_of(const char *name) {
    const size_t length = std::strlen(name);
    for (const Container &c : kContainers) {
        const size_t n = std::strlen(c.extension);
        if (length > n && strncasecmp(name + length - n, c.extension, n) == 0) return &c;
    }
    return nullptr;
}


// The buffer starts empty, so the result is "" if av_strerror writes nothing.
std::string av_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    lib().av_strerror(error, text, sizeof text);
    return text;
}

// The pixel formats tried for an encoder, the ones that keep the frame best
// first; yuv420p only when nothing of RGB is offered.
AVPixelFormat pixel_format_for(const AVCodec *codec, const char *encoder_wanted) {
    // H.264 and VP9 for the web: yuv420p, whatever else they offer.
    if (std::strcmp(encoder_wanted, "libx264") == 0 || std::strcmp(encoder_wanted, "libvpx-vp9") == 0)
        return AV_PIX_FMT_YUV420P;
    // Searched in this order against the encoder's list: the first one the encoder also offers
    // wins, so RGBA input is taken as it is wherever the codec allows.
    static const AVPixelFormat kPreferred[] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB32, AV_PIX_FMT_ARGB, AV_PIX_FMT_BGRA,
                                               AV_PIX_FMT_ABGR, AV_PIX_FMT_GBRAP, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
                                               AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P};
    // An encoder that lists no pixel formats is given RGBA.
    if (codec->pix_fmts == nullptr) return AV_PIX_FMT_RGBA;
    for (AVPixelFormat wanted : kPreferred) {
        for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == wanted) return wanted;
        }
    }
    // None of the preferred formats is offered, so the encoder's own first choice is used.
    return codec->pix_fmts[0];
}

// True when chroma is stored at a lower resolution than luma. Such formats need even sides and get
// a filtering scaler.
bool subsampled(AVPixelFormat format) {
    const AVPixFmtDescriptor *d = lib().av_pix_fmt_desc_get(format);
    return d != nullptr && (d->log2_chroma_w > 0 || d->log2_chroma_h > 0);
}

}  // namespace
}  // namespace video_out

// Owns every libav object of one output file. The destructor frees whatever exists, so a
// half-opened record is released by a plain delete.
struct NRVideoRecord {
    AVFormatContext *out = nullptr;
    AVCodecContext *encoder = nullptr;
    AVStream *stream = nullptr;
    SwsContext *convert = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::string encoder_name;
    int32_t width = 0, height = 0;
    bool header_written = false;
    bool finished = false;
    int64_t frames = 0;
    // Starts at -1 so that a first frame at time 0 passes the strictly-increasing check.
    int64_t last_time = -1;
    std::map<int64_t, int64_t> durations;  // frames given to the encoder and not yet out: time -> duration
    // The sound copied in.
    AVFormatContext *sound_in = nullptr;
    int sound_from = -1;          // its stream in sound_in
    AVStream *sound = nullptr;    // its stream in out
    AVPacket *sound_packet = nullptr;
    // Set while a packet read from sound_in is held back because it lies after the current frame;
    // it is written on a later call.
    bool sound_pending = false;   // sound_packet holds a packet not yet written
    bool sound_done = false;

    // Frees the sound input first, then the encoder side, then the output. pb is closed only if
    // nr_video_finish has not already closed it.
    ~NRVideoRecord() {
        const nr::av::Library &av = video_out::lib();
        av.av_packet_free(&sound_packet);
        if (sound_in != nullptr) av.avformat_close_input(&sound_in);
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
        if (convert != nullptr) av.sws_freeContext(convert);
        av.avcodec_free_context(&encoder);
        if (out != nullptr) {
            if (out->pb != nullptr) av.avio_closep(&out->pb);
            av.avformat_free_context(out);
        }
    }

    // Writes one packet of the encoder; false with the reason.
    bool write_video(AVPacket *p, std::string *why) {
        // The packet's pts is the frame time given to nr_video_frame. A match takes that frame's
        // duration and drops the entry; an unmatched packet keeps what the encoder set.
        const auto found = durations.find(p->pts);
        if (found != durations.end()) {
            p->duration = found->second;
            durations.erase(found);
        }
        p->stream_index = stream->index;
        // The muxer may change the stream's time base when the header is written, so encoder times
        // are rescaled rather than copied.
        video_out::lib().av_packet_rescale_ts(p, encoder->time_base, stream->time_base);
        const int e = video_out::lib().av_interleaved_write_frame(out, p);
        if (e < 0) {
            *why = "the file cannot be written: " + video_out::av_text(e);
            return false;
        }
        return true;
    }

    // Takes the packets the encoder has ready (all of them once it is drained).
    bool drain(std::string *why) {
        for (;;) {
            const int e = video_out::lib().avcodec_receive_packet(encoder, packet);
            // EAGAIN: the encoder wants more frames. EOF: after the flush in nr_video_finish, it
            // has nothing left.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) {
                *why = "the " + encoder_name + " encoder failed: " + video_out::av_text(e);
                return false;
            }
            const bool ok = write_video(packet, why);
            // The packet is unreferenced on success and on failure alike, so it is empty before
            // the next receive.
            video_out::lib().av_packet_unref(packet);
            if (!ok) return false;
        }
    }

    // Copies the sound up to `until` (in the video's time base; INT64_MAX:
    // all of it).
    bool copy_sound(int64_t until, std::string *why) {
        // No sound was added, or its input has already run out.
        if (sound == nullptr || sound_done) return true;
        const nr::av::Library &av = video_out::lib();
        const AVRational in_base = sound_in->streams[sound_from]->time_base;
        for (;;) {
            if (!sound_pending) {
                // A read error and the end of the input are treated alike: the sound simply ends
                // there.
                const int e = av.av_read_frame(sound_in, sound_packet);
                if (e < 0) {
                    sound_done = true;
                    return true;
                }
                // Packets of the movie's other streams are dropped.
                if (sound_packet->stream_index != sound_from) {
                    av.av_packet_unref(sound_packet);
                    continue;
                }
                sound_pending = true;
            }
            // dts orders packets as they are decoded; pts is used only when a packet has no dts.
            const int64_t at = sound_packet->dts != AV_NOPTS_VALUE ? sound_packet->dts : sound_packet->pts;
            // Compared in the encoder's time base. With a timeScale of 600 and until = 1200, a
            // packet at dts 88200 in 1/44100 rescales to 1200 and is written; one at 89000
            // rescales to 1210 and waits. A packet with no time at all is written at once.
            if (until != INT64_MAX && at != AV_NOPTS_VALUE &&
                av.av_rescale_q(at, in_base, encoder->time_base) > until)
                return true;
            sound_packet->stream_index = sound->index;
            // The byte position in the movie means nothing in the new file.
            sound_packet->pos = -1;
            av.av_packet_rescale_ts(sound_packet, in_base, sound->time_base);
            const int e = av.av_interleaved_write_frame(out, sound_packet);
            // Cleared before the error check, so a failed packet is never written again.
            sound_pending = false;
            av.av_packet_unref(sound_packet);
            if (e < 0) {
                *why = "the file cannot be written: " + video_out::av_text(e);
                return false;
            }
        }
    }
};

namespace video_out {
namespace {

// Opens the encoder and the file; the status, with the reason.
int open_video(NRVideoRecord *v, const char *path, const NRVideoSpec &spec, const Container &c, std::string *why) {
    const nr::av::Library &av = lib();
    // A null or empty codec falls back to the container's own encoder.
    const char *wanted = spec.codec != nullptr && spec.codec[0] != '\0' ? spec.codec : c.encoder;
    const AVCodec *codec = av.avcodec_find_encoder_by_name(wanted);
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
        *why = spec.codec != nullptr ? std::string("libavcodec has no video encoder named '") + wanted + "'"
                                     : std::string("this libavcodec has no ") + wanted + " encoder, which " +
                                           c.extension + " files are written with";
        // unimpErr only when the container's default encoder is missing. A named codec that is
        // missing, or a codec that is not video, is the caller's choice and gets paramErr.
        return codec == nullptr && spec.codec == nullptr ? unimpErr : paramErr;
    }
    const AVOutputFormat *format = av.av_guess_format(c.muxer, nullptr, nullptr);
    if (format == nullptr) {
        *why = std::string("this libavformat cannot write ") + c.extension + " files";
        return unimpErr;
    }
    // Only a definite yes (1) passes; "unknown" is refused too.
    if (av.avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) != 1) {
        *why = std::string("a ") + c.extension + " file cannot hold " + codec->name + " video; choose another --codec";
        return paramErr;
    }
    const AVPixelFormat pixels = pixel_format_for(codec, wanted);
    // Example: 641x480 in yuv420p is refused before any allocation.
    if (subsampled(pixels) && (spec.width % 2 != 0 || spec.height % 2 != 0)) {
        *why = std::string(codec->name) + " in " + av.av_get_pix_fmt_name(pixels) + " needs an even width and height, and the frames are " +
               std::to_string(spec.width) + "x" + std::to_string(spec.height) +
               "; .mkv and .mov (FFV1, Animation) take any size";
        return paramErr;
    }
    v->encoder_name = codec->name;
    v->width = spec.width;
    v->height = spec.height;
    if (av.avformat_alloc_output_context2(&v->out, format, nullptr, nullptr) < 0 || v->out == nullptr) {
        *why = "out of memory";
        return memFullErr;
    }
    v->encoder = av.avcodec_alloc_context3(codec);
    v->frame = av.av_frame_alloc();
    v->packet = av.av_packet_alloc();
    v->stream = av.avformat_new_stream(v->out, nullptr);
    // Whatever was allocated stays in v; nr_video_open deletes it on any status other than noErr.
    if (v->encoder == nullptr || v->frame == nullptr || v->packet == nullptr || v->stream == nullptr) {
        *why = "out of memory";
        return memFullErr;
    }
    AVCodecContext *e = v->encoder;
    e->width = spec.width;
    e->height = spec.height;
    e->pix_fmt = pixels;
    // One tick per unit of the caller's time scale, so frame times become pts unchanged.
    e->time_base = AVRational{1, spec.timeScale};
    e->sample_aspect_ratio = AVRational{1, 1};
    // Containers that keep codec headers outside the stream need the encoder to put them in
    // extradata.
    if (format->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    // FFV1: version 3 keeps a checksum per slice, and is what archives use.
    if (codec->id == AV_CODEC_ID_FFV1) av.av_dict_set(&options, "level", "3", 0);
    // VP9: a constant quality, as libx264's default is, rather than its default bit rate.
    if (std::strcmp(codec->name, "libvpx-vp9") == 0) {
        av.av_dict_set(&options, "crf", "31", 0);
        av.av_dict_set(&options, "b", "0", 0);
        av.av_dict_set(&options, "row-mt", "1", 0);
    }
    const int opened = av.avcodec_open2(e, codec, &options);
    // Options the encoder did not take are dropped with the dictionary.
    av.av_dict_free(&options);
    if (opened < 0) {
        *why = std::string("the ") + codec->name + " encoder does not take " + std::to_string(spec.width) + "x" +
               std::to_string(spec.height) + " frames in " + av.av_get_pix_fmt_name(pixels) + ": " + av_text(opened);
        return paramErr;
    }
    if (av.avcodec_parameters_from_context(v->stream->codecpar, e) < 0) {
        *why = "out of memory";
        return memFullErr;
    }
    // Starts equal to the encoder's time base; write_video still rescales, because the header may
    // change it.
    v->stream->time_base = e->time_base;
    v->frame->format = pixels;
    v->frame->width = spec.width;
    v->frame->height = spec.height;
    // Buffers for the converted frame, reused for every frame.
    if (av.av_frame_get_buffer(v->frame, 0) < 0) {
        *why = "out of memory";
        return memFullErr;
    }
    // A change of pixel format alone: each pixel is taken as it is.
    v->convert = av.sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGBA, spec.width, spec.height, pixels,
                                   subsampled(pixels) ? SWS_BICUBIC | SWS_ACCURATE_RND : SWS_POINT, nullptr, nullptr,
                                   nullptr);
    if (v->convert == nullptr) {
        *why = std::string("no conversion from RGBA to ") + av.av_get_pix_fmt_name(pixels);
        return unimpErr;
    }
    // "file:" keeps a name with a ':' a file name.
    const std::string url = std::string("file:") + path;
    const int e_open = av.avio_open(&v->out->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (e_open < 0) {
        *why = "cannot make the file: " + av_text(e_open);
        return ioErr;
    }
    return noErr;
}

// Idempotent. The header is written at the first frame, so nr_video_add_sound can still add its
// stream before then.
bool start(NRVideoRecord *v, std::string *why) {
    if (v->header_written) return true;
    const int e = lib().avformat_write_header(v->out, nullptr);
    if (e < 0) {
        *why = "the file cannot be written: " + av_text(e);
        return false;
    }
    v->header_written = true;
    return true;
}

}  // namespace
}  // namespace video_out

int nr_video_open(const char *path, const NRVideoSpec *spec, NRVideo *video, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (video != nullptr) *video = nullptr;
    // A missing handle pointer makes the call fail with nothing written back.
    if (path == nullptr || spec == nullptr || spec->name == nullptr || video == nullptr) {
        nr::set_reason(reason, "no file to write");
        return paramErr;
    }
    // The container is chosen by spec->name, not by path.
    const video_out::Container *c = video_out::container_of(spec->name);
    if (c == nullptr) {
        const char *dot = std::strrchr(spec->name, '.');
        const char *slash = std::strrchr(spec->name, '/');
        // A dot only counts after the last slash: for "v1.2/clip" the extension is empty.
        const std::string extension = dot != nullptr && (slash == nullptr || dot > slash) ? dot : "";
        nr::set_reason(reason, (extension.empty() ? std::string("a name without an extension")
                                              : "the extension '" + extension + "'") +
                               " picks no video container: name the file " + video_out::kExtensions);
        return paramErr;
    }
    // timeScale becomes a time-base denominator, so it must be positive.
    if (spec->width <= 0 || spec->height <= 0 || spec->width > kNRPictureMaxSide ||
        spec->height > kNRPictureMaxSide || spec->timeScale <= 0) {
        nr::set_reason(reason, "frames of " + std::to_string(spec->width) + "x" + std::to_string(spec->height) +
                               " pixels at a time scale of " + std::to_string(spec->timeScale) + " are refused");
        return paramErr;
    }
    if (!video_out::lib().movies || !video_out::lib().pictures) {
        nr::set_reason(reason, "writing video needs libavcodec, libavutil, libswscale and libavformat, which cannot be loaded");
        return unimpErr;
    }
    // nothrow, so an allocation failure becomes memFullErr instead of an exception crossing the C
    // interface.
    auto *v = new (std::nothrow) NRVideoRecord;
    if (v == nullptr) {
        nr::set_reason(reason, "out of memory");
        return memFullErr;
    }
    std::string why;
    // On failure, deleting v frees everything open_video allocated before it stopped.
    const int status = video_out::open_video(v, path, *spec, *c, &why);
    if (status != noErr) {
        delete v;
        nr::set_reason(reason, why);
        return status;
    }
    *video = v;
    return noErr;
}

// The string stays valid until the video is disposed.
const char *nr_video_codec_name(NRVideo v) { return v != nullptr ? v->encoder_name.c_str() : ""; }

int nr_video_add_sound(NRVideo v, const char *movie, char **note, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (note != nullptr) *note = nullptr;
    // Streams are fixed once the header is written at the first frame, and only one sound stream
    // is taken.
    if (v == nullptr || movie == nullptr || v->header_written || v->sound != nullptr) {
        nr::set_reason(reason, "sound is added once, before the first frame");
        return paramErr;
    }
    const nr::av::Library &av = video_out::lib();
    const std::string url = std::string("file:") + movie;
    if (av.avformat_open_input(&v->sound_in, url.c_str(), nullptr, nullptr) < 0 ||
        av.avformat_find_stream_info(v->sound_in, nullptr) < 0) {
        // A movie that cannot be read is not an error: the video is still written, silent, and the
        // note says why.
        if (v->sound_in != nullptr) av.avformat_close_input(&v->sound_in);
        nr::set_reason(note, "the movie's sound cannot be read");
        return noErr;
    }
    // The first audio stream is taken, and any others are ignored.
    for (unsigned int i = 0; i < v->sound_in->nb_streams; ++i) {
        const AVStream *st = v->sound_in->streams[i];
        if (st->codecpar != nullptr && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            v->sound_from = static_cast<int>(i);
            break;
        }
    }
    // Gives up on the sound, keeping the video usable: the input is closed and the status is
    // noErr, with the reason as a note.
    const auto none = [&](const std::string &why) {
        av.avformat_close_input(&v->sound_in);
        v->sound_from = -1;
        nr::set_reason(note, why);
        return noErr;
    };
    if (v->sound_from < 0) return none("the movie has no sound track");
    const AVCodecParameters *in = v->sound_in->streams[v->sound_from]->codecpar;
    // The packets are copied without re-encoding, so the output container must be able to hold the
    // movie's codec as it is.
    if (av.avformat_query_codec(v->out->oformat, in->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return none(std::string("the sound is not copied: a ") + v->out->oformat->name + " file cannot hold its codec");
    v->sound_packet = av.av_packet_alloc();
    AVStream *s = av.avformat_new_stream(v->out, nullptr);
    if (v->sound_packet == nullptr || s == nullptr || av.avcodec_parameters_copy(s->codecpar, in) < 0) {
        nr::set_reason(reason, "out of memory");
        return memFullErr;
    }
    // The movie's tag means nothing to another container; the muxer picks its own.
    s->codecpar->codec_tag = 0;
    // Packets keep their input times, rescaled from the input stream's time base.
    s->time_base = v->sound_in->streams[v->sound_from]->time_base;
    v->sound = s;
    return noErr;
}

int nr_video_frame(NRVideo v, const NRPicture *frame, int64_t time, uint32_t duration, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    // Also refuses frames after nr_video_finish has been called.
    if (v == nullptr || v->finished || frame == nullptr || frame->pixels == nullptr || frame->width != v->width ||
        frame->height != v->height) {
        nr::set_reason(reason, "a frame of another size than the video's");
        return paramErr;
    }
    // Times must rise strictly; equal times would collide as keys in durations.
    if (time <= v->last_time) {
        nr::set_reason(reason, "a frame at time " + std::to_string(time) + ", not after the one before it");
        return paramErr;
    }
    const nr::av::Library &av = video_out::lib();
    std::string why;
    // The header comes first, then the sound up to this frame's time, so the muxer gets the audio
    // that precedes the frame.
    if (!video_out::start(v, &why) || !v->copy_sound(time, &why)) {
        nr::set_reason(reason, why);
        return ioErr;
    }
    // The encoder may still hold a reference to the previous frame's buffers; this gives the frame
    // buffers of its own before they are overwritten.
    if (av.av_frame_make_writable(v->frame) < 0) {
        nr::set_reason(reason, "out of memory");
        return memFullErr;
    }
    const uint8_t *src[4] = {frame->pixels, nullptr, nullptr, nullptr};
    // One plane of tightly packed RGBA rows: 4 bytes a pixel, no padding.
    const int stride[4] = {frame->width * 4, 0, 0, 0};
    av.sws_scale(v->convert, src, stride, 0, frame->height, v->frame->data, v->frame->linesize);
    v->frame->pts = time;
    try {
        // Recorded before sending, because drain may write this frame's packet within this same
        // call.
        v->durations[time] = duration;
    } catch (const std::bad_alloc &) {
        nr::set_reason(reason, "out of memory");
        return memFullErr;
    }
    const int e = av.avcodec_send_frame(v->encoder, v->frame);
    if (e < 0) {
        nr::set_reason(reason, "the " + v->encoder_name + " encoder failed: " + video_out::av_text(e));
        return paramErr;
    }
    if (!v->drain(&why)) {
        nr::set_reason(reason, why);
        return ioErr;
    }
    // Advanced only after the frame was encoded and drained, so a failed frame does not count.
    v->last_time = time;
    ++v->frames;
    return noErr;
}

int nr_video_finish(NRVideo v, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    // A video with no frames has no header written, so it cannot be finished.
    if (v == nullptr || v->finished || v->frames == 0) {
        nr::set_reason(reason, "a video without frames");
        return paramErr;
    }
    const nr::av::Library &av = video_out::lib();
    std::string why;
    // The null frame puts the encoder into draining, so drain now takes its delayed packets until
    // EOF.
    av.avcodec_send_frame(v->encoder, nullptr);
    // Sound after the last frame is copied to the end of the movie.
    if (!v->drain(&why) || !v->copy_sound(INT64_MAX, &why)) {
        nr::set_reason(reason, why);
        return ioErr;
    }
    int e = av.av_write_trailer(v->out);
    // The file is closed only if the trailer was written.
    if (e >= 0) e = av.avio_closep(&v->out->pb);
    // Set even on failure, so later frames and a second finish are refused.
    v->finished = true;
    if (e < 0) {
        nr::set_reason(reason, "the file cannot be written: " + video_out::av_text(e));
        return ioErr;
    }
    return noErr;
}

// Deleting the record frees everything it holds, whether or not the video was finished.
void nr_video_dispose(NRVideo v) { delete v; }

#endif
