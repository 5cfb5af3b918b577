// tessik.cpp - the settings-file inspector's driver: the informational
// options, then the command line read once, one mode picked from the table
// and run, and its exit status. `tessik FILE` prints the file's path and
// the report of src/tessik/listing.cpp. Every call below the tool goes
// through the library; none reaches the platform layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/listing.h"
#include "tessik/modes.h"
#include "tessik/options.h"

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
    if (container != nullptr) nr_document_dispose(container);
    std::free(shown);
    nr_printf(1, "");
    return status == 0 ? 0 : 1;
}

// Every mode, in the order they are chosen: the first whose option is on
// the command line wins (see pick_mode).
constexpr Mode kModes[] = {
    {"diff", run_diff},       {"check", run_check}, {"get", run_get},   {"edit", run_edit},
    {"movie", run_movie},     {"json", run_json},   {"convert", run_convert}, {"salvage", run_salvage},
    {"html", run_html},
    {"movie-container", run_movie_container},
    {"images", run_images},
    {"explain", run_explain},
    {"report", run_report},
};

const Mode *mode_named(const char *name) {
    for (const Mode &m : kModes) {
        if (std::strcmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}

// The mode the command line asks for, or NULL after printing why none can
// run (*status then holds the exit status). Without an option of the other
// modes, FILE gets the default report, read as it always was. Otherwise the
// line is read again strictly (src/tessik/options.cpp): the verbs are
// --get, --set/--remove, --check and --diff, one at a time; --movie has its
// own printers for --json; --json and --output alone turn FILE into the
// other form; a slip is a usage error, status 2.
const Mode *pick_mode(int argc, char *argv[], Options *o, int *status) {
    if (!o->new_mode()) {
        if (o->file == nullptr) usage();
        return mode_named("report");
    }
    ModeName which = ModeName::kAll;
    if (!read_strict_options(argc, argv, o, &which)) {
        *status = 2;
        return nullptr;
    }
    switch (which) {
    case ModeName::kDiff: return mode_named("diff");
    case ModeName::kCheck: return mode_named("check");
    case ModeName::kGet: return mode_named("get");
    case ModeName::kEdit: return mode_named("edit");
    case ModeName::kMovie: return mode_named("movie");
    case ModeName::kSalvage: return mode_named("salvage");
    case ModeName::kMovieContainer: return mode_named("movie-container");
    case ModeName::kImages: return mode_named("images");
    case ModeName::kJson: return mode_named("json");
    case ModeName::kHtml: return mode_named("html");
    case ModeName::kExplain: return mode_named("explain");
    default: return mode_named("convert");
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    nr_start_toolbox();
    std::setbuf(stdout, nullptr);
    std::atexit(check_stdout_at_exit);

    if (nr_find_arg(argc, argv, "version", nullptr, nullptr)) version();
    if (nr_find_arg(argc, argv, "help", nullptr, nullptr)) usage();
    if (nr_find_arg(argc, argv, "man", nullptr, nullptr)) man();
    // --usage is new: only the whole word asks for it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--usage") == 0) {
            print_usage_summary();
            return 0;
        }
    }
    g_verbosity = nr_find_arg_int(argc, argv, "verbosity", 0, 1);
    Options options = read_options(argc, argv);
    int status = 1;
    const Mode *mode = pick_mode(argc, argv, &options, &status);
    return mode != nullptr ? mode->run(options) : status;
}
