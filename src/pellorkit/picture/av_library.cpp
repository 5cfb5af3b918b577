// av_library.cpp - FFmpeg's libraries opened once, with dlopen (see
// av_library.h).
#include "pellorkit/picture/av_library.h"

#ifdef TESSIK_HAVE_LIBAV

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace nr::av {
namespace {

// Loads the exact major version the headers were built against (base "swscale" with major N opens
// libswscale.so.N); RTLD_LOCAL keeps its symbols out of the global namespace, so they are reached
// only through dlsym.
void *open_library(const char *base, int major) {
    const std::string file = std::string("lib") + base + ".so." + std::to_string(major);
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

const Library &library() {
    static Library lib;
    static std::once_flag once;
    // call_once runs the loading once, even when several threads call first; every later call
    // returns the same lib, also when loading gave up early.
    std::call_once(once, [] {
        void *util = open_library("avutil", LIBAVUTIL_VERSION_MAJOR);
        void *codec = open_library("avcodec", LIBAVCODEC_VERSION_MAJOR);
        void *scale = open_library("swscale", LIBSWSCALE_VERSION_MAJOR);
        // Without libavutil or libavcodec nothing is resolved, so every member stays null and both
        // pictures and movies stay false.
        if (util == nullptr || codec == nullptr) return;
        // A missing library leaves its calls null.
        const auto symbol = [](void *handle, const char *name) -> void * {
            return handle == nullptr ? nullptr : dlsym(handle, name);
        };
        // Each flag turns false once any call of its set fails to resolve; formats starts false so
        // a build without libavformat never reports movies.
        bool codecs = true;
        bool scales = true;
        bool formats = false;
#define NR_AV_LOAD_INTO(all, handle, name)                                            \
    lib.name = reinterpret_cast<decltype(&::name)>(symbol(handle, #name));           \
    all = all && lib.name != nullptr;
#define NR_AV_LOAD(handle, name) NR_AV_LOAD_INTO(codecs, handle, name)
        NR_AV_CODEC_FUNCTIONS(NR_AV_LOAD)
#undef NR_AV_LOAD
#define NR_AV_LOAD(handle, name) NR_AV_LOAD_INTO(scales, handle, name)
        NR_AV_SCALE_FUNCTIONS(NR_AV_LOAD)
#undef NR_AV_LOAD
#ifdef TESSIK_HAVE_LIBAVFORMAT
        void *format = open_library("avformat", LIBAVFORMAT_VERSION_MAJOR);
        formats = true;
#define NR_AV_LOAD(handle, name) NR_AV_LOAD_INTO(formats, handle, name)
        NR_AV_FORMAT_FUNCTIONS(NR_AV_LOAD)
#undef NR_AV_LOAD
#endif
#undef NR_AV_LOAD_INTO
        lib.pictures = codecs && scales;
        lib.movies = codecs && formats;
        // Checked on its own, since this call can resolve even when pictures and movies are both
        // false.
        if (lib.av_log_set_level != nullptr) lib.av_log_set_level(AV_LOG_QUIET);
    });
    return lib;
}

}  // namespace nr::av

#endif
