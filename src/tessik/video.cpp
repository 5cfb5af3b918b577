// video.cpp - --movie --video=OUT MOVIE: one sprite track of the movie
// rendered into the video file OUT (nr_sprite_track_render into the sink of
// nr_video_open), the movie's sound copied in where OUT's container takes
// it. The library picks the container and codec from OUT's name; this file
// picks the track, writes a temporary file beside OUT that becomes OUT only
// when complete (removed on a failure or an interruption), shows progress
// on a terminal and says what it wrote.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

constexpr OSType kSpriteHandler = 0x73707274;  // 'sprt'

volatile sig_atomic_t g_video_signal = 0;

void note_signal(int signal) { g_video_signal = signal; }

// SIGINT, SIGTERM and SIGHUP noted while the video is written, so that the
// temporary file can be removed; the old handlers come back at the end.
class SignalsNoted {
public:
    SignalsNoted() {
        struct sigaction sa{};
        sa.sa_handler = note_signal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~SignalsNoted() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    SignalsNoted(const SignalsNoted &) = delete;
    SignalsNoted &operator=(const SignalsNoted &) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction old_[kCount]{};
};

// What the sink between the track and the encoder needs: the encoder's
// sink, and for the lines it says, the movie, the track and its size.
struct Passing {
    NRFrameSink video;
    NRSpriteTrack track;
    const std::string *shown;
    int32_t number;
    uint32_t samples;
    bool progress;
    int shown_percent = -1;
    struct timespec last{};
};

void show_progress(Passing *p, uint32_t sample) {
    const int percent = static_cast<int>(static_cast<uint64_t>(sample) * 100 / p->samples);
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double since = static_cast<double>(now.tv_sec - p->last.tv_sec) + (now.tv_nsec - p->last.tv_nsec) / 1e9;
    // A line rewritten at most ten times a second, and only when it changes.
    if (sample != p->samples && (percent == p->shown_percent || since < 0.1)) return;
    p->shown_percent = percent;
    p->last = now;
    std::fprintf(stderr, "\rtessik: --video: frame %u of %u (%d%%)\033[K", sample, p->samples, percent);
}

int pass_frame(void *context, const NRPicture *frame, int64_t time, uint32_t duration, uint32_t sample,
               char **reason) {
    auto *p = static_cast<Passing *>(context);
    if (g_video_signal != 0) return userCanceledErr;
    say_left_out(*p->shown, p->number, sample, nr_sprite_track_left_out(p->track));
    const int status = p->video.frame(p->video.context, frame, time, duration, sample, reason);
    if (status == noErr && p->progress) show_progress(p, sample);
    return status;
}

// The sprite track to render: --track=N, or the first; 0 after the line.
int32_t pick_track(const Options &o, const NrMovieScan &scan, const std::string &shown) {
    std::vector<int32_t> sprites;
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo info{};
        if (nr_movie_walk_track(scan.walk, n, &info) == noErr && info.handlerType == kSpriteHandler)
            sprites.push_back(n);
    }
    if (sprites.empty()) {
        tool_error("%s has no sprite track to render", shown.c_str());
        return 0;
    }
    std::string list;
    for (const int32_t n : sprites) list += (list.empty() ? "" : ", ") + std::to_string(n);
    if (o.track.given) {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(o.track.value, &end, 10);
        bool found = false;
        for (const int32_t s : sprites) found = found || s == n;
        if (*o.track.value == '\0' || *end != '\0' || errno != 0 || !found) {
            tool_error("%s: --track=%s is no sprite track; the sprite %s %s", shown.c_str(),
                       shown_path(o.track.value).c_str(), sprites.size() == 1 ? "track is" : "tracks are", list.c_str());
            return 0;
        }
        return static_cast<int32_t>(n);
    }
    if (sprites.size() > 1)
        tool_error("%s: rendering sprite track %d; %s left (of sprite tracks %s): --track=N picks another",
                   shown.c_str(), sprites[0], sprites.size() == 2 ? "one was" : "others were", list.c_str());
    return sprites[0];
}

// Renders the track into the temporary file `temp`; 0, or the exit status after the line.
int render(const Options &o, const char *movie, const NrMovieScan &scan, int32_t number, const std::string &temp,
           std::string *summary) {
    const std::string shown = shown_path(movie);
    const char *out = o.video.value;
    NRMovieTrackInfo info{};
    NRSpriteTrack track = open_sprite_track_or_say(scan, number, shown, &info);
    if (track == nullptr) return 1;
    Text why;
    // The first frame gives the size: the track's, as --frames draws it.
    NRPicture first{};
    if (info.sampleCount == 0 || nr_sprite_track_frame(track, 1, &first, nullptr, why.out()) != noErr) {
        tool_error("%s, track %d: %s", shown.c_str(), number,
                   info.sampleCount == 0 ? "the track has no sample to render" : why.c_str());
        nr_sprite_track_dispose(track);
        return 1;
    }
    const NRVideoSpec spec{out, o.codec.given ? o.codec.value : nullptr, first.width, first.height,
                           nr_sprite_track_time_scale(track)};
    nr_picture_dispose(&first);
    NRVideo video = nullptr;
    const int opened = nr_video_open(temp.c_str(), &spec, &video, why.out());
    if (opened != noErr) {
        tool_error("%s: %s", shown_path(out).c_str(), why.c_str());
        nr_sprite_track_dispose(track);
        return opened == ioErr || opened == memFullErr ? 1 : 2;
    }
    Text note;
    int status = nr_video_add_sound(video, movie, note.out(), why.out());
    const bool sound = status == noErr && note.empty();
    Passing passing{nr_video_sink(video), track, &shown, number, info.sampleCount, ::isatty(STDERR_FILENO) != 0};
    const NRFrameSink sink{pass_frame, &passing};
    if (status == noErr) status = nr_sprite_track_render(track, &sink, why.out());
    if (passing.progress && passing.shown_percent >= 0) std::fputs("\r\033[K", stderr);
    if (status == noErr) status = nr_video_finish(video, why.out());
    const std::string codec = nr_video_codec_name(video);
    const uint32_t cannot = nr_sprite_track_cannot_draw(track);
    nr_video_dispose(video);
    nr_sprite_track_dispose(track);
    if (status == userCanceledErr) return -1;
    if (status != noErr) {
        tool_error("%s: not written: %s", shown_path(out).c_str(), why.c_str());
        return 1;
    }
    say_cannot_draw(shown, cannot);
    // What the movie's sound came to, when it has any.
    if (!sound && std::strcmp(note.c_str(), "the movie has no sound track") != 0)
        tool_error("%s: %s", shown.c_str(), note.c_str());
    *summary = shown_path(out) + ": track " + std::to_string(number) + " of " + shown + ", " +
               std::to_string(info.sampleCount) + (info.sampleCount == 1 ? " frame, " : " frames, ") +
               std::to_string(spec.width) + "x" + std::to_string(spec.height) + ", " + codec +
               (sound ? ", with the movie's sound" : "") + "\n";
    return 0;
}

}  // namespace

int run_movie_video(const Options &o, const Source &in) {
    if (o.json.given || o.extract.given || o.images.given || o.frames.given) {
        tool_error("use one of --json, --extract, --images, --frames and --video with --movie");
        return 2;
    }
    if (!o.video.has_value) {
        tool_error("--video needs a file name: --video=OUT");
        return 2;
    }
    if (!nr_pictures_supported()) {
        tool_error("--video: %s", no_pictures_reason().c_str());
        return 2;
    }
    const char *out = o.video.value;
    const char *movie = in.name;
    if (std::strcmp(out, "-") == 0) {
        tool_error("--video=-: a video is written to a file (its container is completed by seeking back), not to "
                   "standard output");
        return 2;
    }
    struct stat st{};
    if (::stat(out, &st) == 0 && S_ISDIR(st.st_mode)) {
        tool_error("%s: is a folder; name the video file to write", shown_path(out).c_str());
        return 2;
    }
    if (!out_allowed(movie, out, o.force.given)) return 2;
    const std::string shown = shown_path(movie);
    NrMovieScan scan;
    if (const int refused = open_movie_or_say(movie, &scan); refused != 0) return refused;
    const int32_t number = pick_track(o, scan, shown);
    if (number == 0) {
        nr_dispose_movie_scan(&scan);
        return 2;
    }
    std::string temp;
    if (const int error = make_temporary_beside(out, &temp); error != 0) {
        nr_dispose_movie_scan(&scan);
        tool_error("%s: cannot write beside it: %s", shown_path(out).c_str(), std::strerror(error));
        return 1;
    }
    std::string summary;
    int status = 0;
    {
        const SignalsNoted noted;
        status = render(o, movie, scan, number, temp, &summary);
    }
    nr_dispose_movie_scan(&scan);
    if (status != 0 || g_video_signal != 0) {
        ::unlink(temp.c_str());
        if (g_video_signal != 0) {
            // Interrupted: nothing is left behind, and the tool ends as the
            // signal would have ended it.
            const int caught = g_video_signal;
            std::signal(caught, SIG_DFL);
            std::raise(caught);
            return 128 + caught;
        }
        return status;
    }
    if (const int error = move_into_place(temp, out, o.force.given); error != 0) {
        ::unlink(temp.c_str());
        tool_error("%s: %s", shown_path(out).c_str(),
                   error == EEXIST ? "appeared while rendering; give --force to replace it" : std::strerror(error));
        return error == EEXIST ? 2 : 1;
    }
    OutSink sink(STDOUT_FILENO);
    sink.put(summary);
    return sink.flush() ? 0 : output_failed(sink.error());
}
