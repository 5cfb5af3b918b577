// export.cpp - --export=SETTINGS IN OUT: the movie IN encoded into the
// QuickTime movie OUT by ffmpeg, with what the settings file says (the
// command from nr_export_plan). ffmpeg writes a temporary file beside OUT,
// which becomes OUT only when the export succeeded; a failure or an
// interruption removes it. --dry-run prints the command instead, as one
// line for a POSIX shell, or (--json) the command and the mapping.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"
#include "tessik/program.h"

namespace {

constexpr const char *kInstall = "install it (Debian and Ubuntu: sudo apt-get install ffmpeg) or name it with --ffmpeg=PATH";

// The last `count` lines of ffmpeg's error output that say something.
std::vector<std::string> last_lines(const std::string &text, size_t count) {
    std::vector<std::string> lines;
    size_t end = text.size();
    while (end > 0 && lines.size() < count) {
        const size_t start = text.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = text.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.insert(lines.begin(), line);
        if (start == std::string::npos) break;
        end = start;
    }
    return lines;
}

// The movie's length in seconds, its longest track's, when it is a movie
// the library can walk; 0 when it cannot tell.
double movie_seconds(const char *path) {
    NRMovieWalk walk = nullptr;
    Text why;
    if (nr_movie_walk_open_quiet(path, &walk, why.out()) != 0 || walk == nullptr) return 0;
    double longest = 0;
    for (int32_t t = 1; t <= nr_movie_walk_track_count(walk); ++t) {
        NRMovieTrackInfo info{};
        if (nr_movie_walk_track(walk, t, &info) == 0 && info.mediaTimeScale > 0)
            longest = std::max(longest, static_cast<double>(info.mediaDuration) / info.mediaTimeScale);
    }
    nr_movie_walk_dispose(walk);
    return longest;
}

// ffmpeg's progress (key=value lines, a block ending with "progress=...")
// shown as one line on the terminal, rewritten in place.
class ExportProgress {
public:
    explicit ExportProgress(double total) : total_(total) {}
    void feed(const char *bytes, size_t size) {
        pending_.append(bytes, size);
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            const std::string line = pending_.substr(0, end);
            if (line.rfind("out_time_us=", 0) == 0) done_ = std::atof(line.c_str() + 12) / 1e6;
            if (line.rfind("speed=", 0) == 0) {
                const size_t at = line.find_first_not_of(' ', 6);
                speed_ = at == std::string::npos ? "?" : line.substr(at);
            }
            if (line.rfind("progress=", 0) == 0) show();
        }
    }
    // Clears the line, so that what follows starts on a clean one.
    void finish() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    void show() {
        char line[160];
        const double done = done_ < 0 ? 0 : done_;
        if (total_ > 0)
            std::snprintf(line, sizeof line, "\rtessik: exporting: %.1f s of %.1f s (%d%%), speed %s\033[K", done, total_,
                          static_cast<int>(std::min(100.0, 100 * done / total_)), speed_.c_str());
        else
            std::snprintf(line, sizeof line, "\rtessik: exporting: %.1f s, speed %s\033[K", done, speed_.c_str());
        std::fputs(line, stderr);
        shown_ = true;
    }
    double total_;
    double done_ = 0;
    std::string speed_ = "?";
    std::string pending_;
    bool shown_ = false;
};

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The checks that come before any plan: IN readable, OUT not IN, OUT not
// there unless --force. False after the one line (status 2).
bool inputs_sound(const char *in, const char *out, bool force) {
    struct stat in_st{};
    struct stat out_st{};
    const int fd = ::open(in, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &in_st) != 0) {
        tool_error("%s: cannot read the movie: %s", shown_path(in).c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    if (S_ISDIR(in_st.st_mode)) {
        tool_error("%s: cannot read the movie: it is a folder", shown_path(in).c_str());
        return false;
    }
    if (::stat(out, &out_st) == 0) {
        if (same_file(in_st, out_st)) {
            tool_error("%s: OUT is the movie IN; name another file", shown_path(out).c_str());
            return false;
        }
        if (!force) {
            tool_error("%s: already exists; give --force to replace it", shown_path(out).c_str());
            return false;
        }
        if (!S_ISREG(out_st.st_mode)) {
            tool_error("%s: not a regular file; it is not replaced", shown_path(out).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int run_export(const Options &o, const Source &) {
    const char *settings_path = o.export_.value;
    const char *in = o.files[0];
    const char *out = o.files[1];
    Document settings;
    if (!load_document(settings_path, &settings)) return 2;
    // Damage refuses the export as --check would report it.
    struct FirstError {
        std::string line;
        static int found(void *context, const NRFinding *f) {
            if (!f->error) return 0;
            static_cast<FirstError *>(context)->line = f->text;
            return 1;
        }
    } first;
    if (nr_check_document(settings.c, FirstError::found, &first) != 0) {
        tool_error("%s: error: %s (see tessik --check)", shown_path(settings_path).c_str(), first.line.c_str());
        return 2;
    }
    if (!inputs_sound(in, out, o.force.given)) return 2;

    const bool dry = o.dry_run.given;
    const std::string ffmpeg = find_program(o.ffmpeg.given ? o.ffmpeg.value : "ffmpeg");
    if (dry) {
        NRExportPlan plan;
        Text reason;
        if (nr_export_plan(settings.c, in, out, 0, &plan, reason.out()) != 0) {
            tool_error("%s: %s", shown_path(settings_path).c_str(), reason.c_str());
            return 2;
        }
        const char *program = o.ffmpeg.given ? o.ffmpeg.value : "ffmpeg";
        Text text(o.json.given ? nr_export_plan_json(&plan, program) : nullptr);
        if (!o.json.given) {
            std::vector<const char *> argv(plan.argv, plan.argv + plan.argc);
            argv[0] = program;
            text.p = nr_shell_quote(argv.data(), plan.argc);
        }
        nr_export_plan_dispose(&plan);
        OutSink sink(STDOUT_FILENO);
        sink.put(text.c_str());
        if (!o.json.given) sink.put('\n');
        return sink.flush() ? 0 : output_failed(sink.error());
    }
    if (ffmpeg.empty()) {
        if (o.ffmpeg.given)
            tool_error("%s: no ffmpeg there (not an executable file); %s", shown_path(o.ffmpeg.value).c_str(), kInstall);
        else
            tool_error("ffmpeg is not on PATH; %s", kInstall);
        return 2;
    }

    std::string temp;
    if (const int error = make_temporary_beside(out, &temp); error != 0) {
        tool_error("%s: cannot write beside it: %s", shown_path(out).c_str(), std::strerror(error));
        return 2;
    }

    // Progress only for a person watching standard error.
    const bool watched = ::isatty(STDERR_FILENO) != 0;
    NRExportPlan plan;
    Text reason;
    if (nr_export_plan(settings.c, in, temp.c_str(), kNRExportOverwrite | (watched ? kNRExportProgress : 0), &plan,
                       reason.out()) != 0) {
        ::unlink(temp.c_str());
        tool_error("%s: %s", shown_path(settings_path).c_str(), reason.c_str());
        return 2;
    }
    std::vector<std::string> argv(plan.argv, plan.argv + plan.argc);
    nr_export_plan_dispose(&plan);
    argv[0] = ffmpeg;
    ExportProgress progress(watched ? movie_seconds(in) : 0);
    const ProgramRun run = watched ? run_program(ffmpeg, argv, [&](const char *b, size_t n) { progress.feed(b, n); })
                                   : run_program(ffmpeg, argv);
    progress.finish();
    if (run.caught != 0) {
        // Interrupted: nothing is left behind, and the tool ends as the
        // signal would have ended it.
        ::unlink(temp.c_str());
        std::signal(run.caught, SIG_DFL);
        std::raise(run.caught);
        return 128 + run.caught;
    }
    if (run.exec_error != 0) {
        ::unlink(temp.c_str());
        tool_error("%s: cannot run: %s", shown_path(ffmpeg.c_str()).c_str(), std::strerror(run.exec_error));
        return 2;
    }
    if (run.status != 0) {
        ::unlink(temp.c_str());
        if (run.signal != 0)
            tool_error("ffmpeg was ended by signal %d (%s); %s was not written", run.signal, strsignal(run.signal),
                       shown_path(out).c_str());
        else
            tool_error("ffmpeg failed (status %d); %s was not written", run.status, shown_path(out).c_str());
        // ffmpeg names the temporary file; the user knows only OUT.
        std::string errors = run.errors;
        for (size_t at = errors.find(temp); at != std::string::npos; at = errors.find(temp, at + std::strlen(out)))
            errors.replace(at, temp.size(), out);
        for (const std::string &line : last_lines(errors, 2)) tool_error("ffmpeg: %s", shown_path(line.c_str()).c_str());
        return 1;
    }
    const int error = move_into_place(temp, out, o.force.given);
    if (error != 0) {
        ::unlink(temp.c_str());
        tool_error("%s: %s", shown_path(out).c_str(),
                   error == EEXIST ? "appeared while exporting; give --force to replace it" : std::strerror(error));
        return error == EEXIST ? 2 : 1;
    }
    return 0;
}
