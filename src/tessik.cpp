// tessik.cpp - the settings-file inspector's driver: the informational
// options, then one mode, then the exit status. `tessik FILE` prints the
// file's path and the report of src/tessik/listing.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/json_mode.h"
#include "tessik/listing.h"
#include "tessik/movie.h"
#include "tessik/verbs.h"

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

int main(int argc, char *argv[]) {
    EnterMovies();
    std::setbuf(stdout, nullptr);
    std::atexit(check_stdout_at_exit);

    if (nr_find_arg(argc, argv, "version", nullptr, nullptr)) version();
    if (nr_find_arg(argc, argv, "help", nullptr, nullptr)) usage();
    if (nr_find_arg(argc, argv, "man", nullptr, nullptr)) man();
    g_verbosity = nr_find_arg_int(argc, argv, "verbosity", 0, 1);
    if (const int status = run_json_mode(argc, argv); status >= 0) return status;

    if (const int verb_status = run_verbs(argc, argv); verb_status >= 0) return verb_status;

    const char *path = nullptr;
    if (!nr_find_arg(argc, argv, "1", nullptr, &path)) usage();
    if (nr_find_arg(argc, argv, "movie", nullptr, nullptr)) return movie_mode(argc, argv, path);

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
