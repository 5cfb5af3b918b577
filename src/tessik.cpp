// tessik.cpp - the settings-file inspector's driver: the informational
// options, then the command line read once, one mode picked from the table
// and run, and its exit status. `tessik FILE` prints the file's path and
// the report of src/tessik/listing.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/listing.h"
#include "tessik/modes.h"
#include "tessik/options.h"
#include "tessik/platform.h"

namespace {

void print_banner() { nr_print_version(__FILE__); }

void print_line(const char *text) { std::printf(":  %s\n", text); }

[[noreturn]] void version() {
    print_banner();
    std::exit(1);
}

[[noreturn]] void usage() {
    print_banner();
    print_line("tessik is a command line tool");
    print_line("for manipulating settings files");
    print_line("produced by morvane.");
    std::fputs(":\n", stdout);
    print_line("usage: tessik <settings file>");
    std::fputs(":\n", stdout);
    print_line("\"tessik --man | more\" will tell you the");
    print_line("same thing with a lot more words.");
    std::fputs(":\n", stdout);
    nr_printf(1, "");
    std::exit(0);
}

[[noreturn]] void man() {
    print_banner();
    std::fputs(":\n", stdout);
    print_line("No man page in this build.");
    std::fputs(":\n", stdout);
    std::exit(1);
}

void driver_error(const char *file, int line, char *message) {
    nr_report_error(file, line, 1, message);
    std::free(message);
}
#define DRIVER_ERROR(...) driver_error(__FILE__, __LINE__, nr_sprintf(__VA_ARGS__))

}  // namespace

namespace {

// Runs at every way out (the return from main, and std::exit after --help
// and the like): output that could not all be written makes the run a
// failure. Standard output is the stream that failed, so the one line about
// it goes to standard error. std::_Exit, because exit() must not be called
// again from here.
void check_stdout_at_exit() {
    int err = errno;  // the unbuffered stream's last failed write set it
    if (std::fflush(stdout) != 0) err = errno;
    else if (!std::ferror(stdout)) return;
    if (err != 0)
        std::fprintf(stderr, "tessik: error writing standard output: %s\n", std::strerror(err));
    else
        std::fputs("tessik: error writing standard output\n", stderr);
    std::_Exit(1);
}

}  // namespace

namespace {

int run_report(const Options &o);

// One mode of the tool: its name, and the function that runs it with the
// command line as read once and gives the exit status.
struct Mode {
    const char *name;
    int (*run)(const Options &o);
};

// The default report: the file's path as an info line and the listing of
// its container, then an empty line.
int run_report(const Options &o) {
    const char *path = o.file;
    // The path as printed: control bytes shown escaped.
    char *shown = nr_printable_path(path);
    const char *name = shown != nullptr ? shown : "(no memory for the path)";
    QTAtomContainer container = nullptr;
    int status = nr_file_to_atom_container(path, &container);
    if (status >= 0) {
        Text why;
        if (nr_document_from_loaded(&container, why.out()) < 0) {
            tool_error("%s: %s", name, why.c_str());
            status = -1;
        }
    }
    if (status < 0) {
        DRIVER_ERROR("could not load settings file %s", name);
    } else {
        nr_print_info("settings file", name);
        status = r_show_atom_contents(container);
        if (status < 0) DRIVER_ERROR("problem displaying atom %s", name);
    }
    if (container != nullptr) QTDisposeAtomContainer(container);
    std::free(shown);
    nr_printf(1, "");
    return status == 0 ? 0 : 1;
}

// Every mode, in the order they are chosen: the first whose option is on
// the command line wins (see pick_mode).
constexpr Mode kModes[] = {
    {"diff", run_diff},       {"check", run_check}, {"get", run_get},   {"edit", run_edit},
    {"movie", run_movie},     {"json", run_json},   {"convert", run_convert},
    {"report", run_report},
};

const Mode *mode_named(const char *name) {
    for (const Mode &m : kModes) {
        if (std::strcmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}

// The mode the command line asks for, or NULL after printing why none can
// run (*status then holds the exit status). The verbs are --get,
// --set/--remove, --check and --diff, one at a time; --movie has its own
// printers for --json; --json and --output alone turn FILE into the other
// form; without any of these, FILE gets the default report.
const Mode *pick_mode(const Options &o, int *status) {
    const int verbs = o.verb_count();
    if (verbs == 0) {
        if (o.file == nullptr) usage();
        if (o.movie.given) return mode_named("movie");
        if (!o.json.given && !o.output.given) return mode_named("report");
        if (o.output.given && !o.output.has_value) {
            tool_error("--output needs a file name: --output=OUT");
            *status = 1;
            return nullptr;
        }
        return mode_named(o.json.given ? "json" : "convert");
    }
    *status = o.diff.given ? 2 : 1;
    if (verbs > 1) {
        tool_error("use one of --get, --set/--remove, --check and --diff at a time");
        return nullptr;
    }
    const char *bare = o.get.given && !o.get.has_value     ? "--get needs a path: --get=PATH"
                       : o.diff.given && !o.diff.has_value ? "--diff needs the other file: --diff=OTHER"
                                                           : nullptr;
    for (const Edit &e : o.edits) {
        if (bare == nullptr && e.arg == nullptr)
            bare = e.remove ? "--remove needs a path: --remove=PATH" : "--set needs a path and a value: --set=PATH=KIND:VALUE";
    }
    if (bare != nullptr) {
        tool_error("%s", bare);
        return nullptr;
    }
    if (o.file == nullptr) {
        tool_error("name the settings file to work on");
        return nullptr;
    }
    return mode_named(o.diff.given ? "diff" : o.check.given ? "check" : o.get.given ? "get" : "edit");
}

}  // namespace

int main(int argc, char *argv[]) {
    EnterMovies();
    std::setbuf(stdout, nullptr);
    std::atexit(check_stdout_at_exit);

    if (nr_find_arg(argc, argv, "version", nullptr, nullptr)) version();
    if (nr_find_arg(argc, argv, "help", nullptr, nullptr)) usage();
    if (nr_find_arg(argc, argv, "man", nullptr, nullptr)) man();
    g_verbosity = nr_find_arg_int(argc, argv, "verbosity", 0, 1);
    const Options options = read_options(argc, argv);
    int status = 1;
    const Mode *mode = pick_mode(options, &status);
    return mode != nullptr ? mode->run(options) : status;
}
