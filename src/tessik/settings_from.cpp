// settings_from.cpp - --settings-from=MOVIE --output=OUT: the export
// settings that would make a movie like MOVIE (nr_settings_from_movie),
// saved as the settings file OUT, and on standard output what the movie did
// not tell and what was written for it. OUT is written only when whole: a
// new file when nothing has its name, or with --force a replacement in one
// step. "-" writes the container on standard output and the note on
// standard error.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// The folder and the name of OUT, for a save that never replaces a file.
void split_out(const std::string &path, std::string *folder, std::string *name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int run_settings_from(const Options &o, const Source &in) {
    const char *movie = in.name;
    const char *out = o.output.value;
    if (std::strcmp(movie, "-") == 0) {
        tool_error("-: --settings-from reads a movie file, not standard input");
        return 2;
    }
    std::string name;
    std::string folder;
    split_out(out, &folder, &name);
    if (std::strcmp(out, "-") != 0 && (name.empty() || name == "." || name == "..")) {
        tool_error("%s: --output names a folder; name the settings file to write", shown_path(out).c_str());
        return 2;
    }
    if (!out_allowed(movie, out, o.force.given)) return 2;

    QTAtomContainer settings = nullptr;
    Text note;
    Text reason;
    const int status = nr_settings_from_movie(movie, &settings, note.out(), reason.out());
    if (status != 0) {
        tool_error("%s: %s", shown_path(movie).c_str(), reason.c_str());
        return status == memFullErr ? 1 : 2;
    }
    Document written;
    written.c = settings;

    const bool to_stdout = std::strcmp(out, "-") == 0;
    if (to_stdout || o.force.given) {
        if (!save_container_or_say(settings, out, "")) return 1;
    } else {
        Text why;
        const int saved = nr_save_new_container(settings, folder.c_str(), name.c_str(), why.out());
        if (saved == dupFNErr) {
            tool_error("%s: already exists; give --force to replace it", shown_path(out).c_str());
            return 2;
        }
        if (saved != 0) {
            tool_error("%s: could not save: %s", shown_path(out).c_str(), why.c_str());
            return 1;
        }
    }
    // The note: on standard output, unless the container went there.
    OutSink sink(to_stdout ? STDERR_FILENO : STDOUT_FILENO);
    sink.put("settings from " + shown_path(movie) + " written to " + shown_path(out) + "\n");
    sink.put("what the movie does not tell, and what was written for it:\n");
    const std::string lines = note.c_str();
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        const size_t stop = end == std::string::npos ? lines.size() : end;
        sink.put("  " + lines.substr(at, stop - at) + "\n");
        at = stop + 1;
    }
    if (!sink.flush() && !to_stdout) return output_failed(sink.error());
    return 0;
}
