// av_library.h - FFmpeg's libraries, opened once at run time: the picture
// calls (libavutil, libavcodec, libswscale), reading and writing movies
// (libavutil, libavcodec, libavformat). Only the library's own sources
// include it, and only in a build that found the headers (TESSIK_HAVE_LIBAV;
// the movie part also TESSIK_HAVE_LIBAVFORMAT).
//
// They are opened when a call first needs them, not linked into the
// programs: they bring some ninety shared libraries with them, whose loading
// took a run of the tool from 4 ms of CPU to 70 ms, for every run, pictures
// or not. The build found their headers; these are the versions it found.
// Each set of calls is usable on its own: a machine with libavcodec and
// libswscale but no libavformat still decodes pictures.
#ifndef PELLORKIT_AV_LIBRARY_H
#define PELLORKIT_AV_LIBRARY_H

#ifdef TESSIK_HAVE_LIBAV

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#ifdef TESSIK_HAVE_LIBAVFORMAT
#include <libavformat/avformat.h>
#endif
}

namespace nr::av {

// The calls of libavutil and libavcodec: images decoded and encoded, and
// what reading and writing movies needs of them.
#define NR_AV_CODEC_FUNCTIONS(X) \
    X(util, av_crc)                \
    X(util, av_crc_get_table)      \
    X(util, av_dict_free)          \
    X(util, av_dict_set)           \
    X(util, av_frame_alloc)        \
    X(util, av_frame_free)         \
    X(util, av_frame_get_buffer)   \
    X(util, av_frame_make_writable) \
    X(util, av_get_pix_fmt_name)   \
    X(util, av_log_set_level)      \
    X(util, av_pix_fmt_desc_get)   \
    X(util, av_rescale_q)          \
    X(util, av_strerror)           \
    X(codec, av_new_packet)        \
    X(codec, av_packet_alloc)      \
    X(codec, av_packet_free)       \
    X(codec, av_packet_new_side_data) \
    X(codec, av_packet_rescale_ts) \
    X(codec, av_packet_unref)      \
    X(codec, av_get_bits_per_sample) \
    X(codec, avcodec_alloc_context3) \
    X(codec, avcodec_find_decoder) \
    X(codec, avcodec_find_encoder) \
    X(codec, avcodec_find_encoder_by_name) \
    X(codec, avcodec_free_context) \
    X(codec, avcodec_open2)        \
    X(codec, avcodec_parameters_copy) \
    X(codec, avcodec_parameters_from_context) \
    X(codec, avcodec_receive_frame) \
    X(codec, avcodec_receive_packet) \
    X(codec, avcodec_send_frame)   \
    X(codec, avcodec_send_packet)

// The calls of libswscale: pictures converted between pixel formats.
#define NR_AV_SCALE_FUNCTIONS(X)   \
    X(scale, sws_getContext)       \
    X(scale, sws_scale)            \
    X(scale, sws_freeContext)

// The calls of libavformat: movies read, and written.
#define NR_AV_FORMAT_FUNCTIONS(X)            \
    X(format, av_codec_get_tag)              \
    X(format, av_guess_format)               \
    X(format, av_interleaved_write_frame)    \
    X(format, av_read_frame)                 \
    X(format, av_write_trailer)              \
    X(format, avformat_alloc_output_context2) \
    X(format, avformat_close_input)          \
    X(format, avformat_find_stream_info)     \
    X(format, avformat_free_context)         \
    X(format, avformat_get_mov_audio_tags)   \
    X(format, avformat_get_mov_video_tags)   \
    X(format, avformat_new_stream)           \
    X(format, avformat_open_input)           \
    X(format, avformat_query_codec)          \
    X(format, avformat_write_header)         \
    X(format, avio_closep)                   \
    X(format, avio_open)

struct Library {
#define NR_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
    NR_AV_CODEC_FUNCTIONS(NR_AV_MEMBER)
    NR_AV_SCALE_FUNCTIONS(NR_AV_MEMBER)
#ifdef TESSIK_HAVE_LIBAVFORMAT
    NR_AV_FORMAT_FUNCTIONS(NR_AV_MEMBER)
#endif
#undef NR_AV_MEMBER
    bool pictures = false;  // every call of libavutil, libavcodec and libswscale is there
    bool movies = false;    // every call of libavutil, libavcodec and libavformat is there
};

// The libraries, opened on the first call (from any thread); their own log
// is silenced for the process, since the library prints nothing.
const Library &library();

}  // namespace nr::av

#endif  // TESSIK_HAVE_LIBAV
#endif
