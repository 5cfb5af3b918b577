// tessik.cpp - the settings-file inspector's driver: the informational
// options, then the command line read once, one mode picked from the table
// and run, and its exit status. `tessik FILE` prints the file's path and
// the report of src/tessik/listing.cpp. Every call below the tool goes
// through the library; none reaches the platform layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
    std::fputs("tessik: 'tessik --usage' lists every mode and option; 'man tessik' is the manual\n", stderr);
    std::exit(0);
}

[[noreturn]] void man() {
    print_banner();
    std::fputs(":\n", stdout);
    print_line("No man page in this build.");
    std::fputs(":\n", stdout);
    std::fputs("tessik: the manual is 'man tessik' (docs/tessik.1 in the sources); 'tessik --usage' lists every "
               "mode and option\n", stderr);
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

// The default report: the file's path as an info line and the listing of
// its container (src/tessik/listing.cpp), then an empty line. Unlike the
// other modes it lives in the driver: its error lines print their source
// location ("### (src/tessik.cpp: N)") on standard output, which the
// default run keeps as it has always been.
namespace {

// Why a file could not be read at all, in the system's words, on standard
// error: the report's own line above says only that it could not. The
// file is not read again (it may be a stream, or 2 GiB of one).
void load_hint(int status, const char *name) {
    Text why(nr_file_status_words(status));
    std::fprintf(stderr, "tessik: %s: %s\n", name, why.c_str());
}

}  // namespace

int run_report(const Options &, const Source &in) {
    const char *path = in.name;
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
        if (container == nullptr) load_hint(status, name);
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

namespace {

constexpr uint32_t kContainerVerbs = kOptJson | kOptOutput | kOptGet | kOptAs | kOptEdit | kOptParents | kOptCheck |
                                     kOptStrict | kOptDiff | kOptExplain;

// Every mode, in the order --usage lists them. When the options of several
// modes are on the command line, the one of the lowest rank wins; a mode
// is one row here and a file of its own under src/tessik/.
constexpr Mode kModes[] = {
    {"report", "the report", 0, 0, 0, Input::kFile, false,
     {{"tessik [--verbosity=N] FILE", "list every atom of the settings file FILE"}}, nullptr, run_report},
    {"json", "--json", kOptJson, 14, kOptJson | kOptOutput | kOptValues, Input::kFile, false,
     {{"tessik --json [--values] [--output=OUT] FILE", "write FILE (either form) as its JSON document"}},
     "--values: decoded leaves as values without their data, for people and jq", run_json},
    // Picked by no option of its own: --output, or any option that picks no
    // other mode, ends here and is told what does not go with it.
    {"convert", "FILE --output=OUT", 0, 15, kOptOutput, Input::kFile, true,
     {{"tessik FILE --output=OUT", "save FILE (either form) as a container in OUT"}}, nullptr, run_convert},
    {"get", "--get", kOptGet, 5, kOptGet | kOptAs, Input::kFile, false,
     {{"tessik --get=PATH [--as=KIND] FILE", "print one atom's value, or a parent as JSON"}},
     "KIND: hex (the default), text, raw, int, uint, type, value or words", run_get},
    {"edit", "--set/--remove", kOptEdit, 6, kOptJson | kOptOutput | kOptEdit | kOptParents, Input::kFile, false,
     {{"tessik --set=PATH=KIND:VALUE | --remove=PATH ... [--parents] [--json] [--output=OUT] FILE",
       "edit FILE in place (or into OUT); --parents makes missing parents"}},
     "KIND: hex, text, int8, int16, int32, int64, type or file", run_edit},
    {"check", "--check", kOptCheck, 3, kOptJson | kOptCheck | kOptStrict | kOptHtml, Input::kFiles, false,
     {{"tessik --check [--strict] FILE", "list the damage (and, --strict, the warnings) of FILE"},
      {"tessik --check [--strict] [--json | --html=REPORT] [-j N] [-r] FILE...",
       "one verdict per file (-r: every file under folders), N at a time; REPORT: a page of them all"}},
     nullptr, run_check},
    {"salvage", "--salvage", kOptSalvage, 4, kOptJson | kOptOutput | kOptMovie | kOptSalvage,
     Input::kDamagedFileOrMovie, true,
     {{"tessik --salvage [--json] FILE --output=OUT", "save what damaged FILE still holds as a sound container in OUT"},
      {"tessik --salvage --movie [--json] MOVIE --output=OUT",
       "a new movie OUT with every damaged container of MOVIE salvaged"}},
     nullptr, run_salvage},
    {"diff", "--diff", kOptDiff, 2, kOptDiff, Input::kOldAndNew, false,
     {{"tessik --diff=OLD NEW", "how to get from OLD to NEW, one line per atom"}}, nullptr, run_diff},
    {"movie", "--movie", kOptMovie, 9,
     kOptJson | kOptMovie | kOptExtract | kOptForce | kOptImages | kOptFrames | kOptVideo | kOptCodec | kOptTrack,
     Input::kMovie, false,
     {{"tessik --movie [--json | --extract=DIR | --images=DIR | --frames=DIR] [--force] MOVIE",
       "the containers inside a movie file; its sprite images, or its sprite frames, as PNG"},
      {"tessik --movie --video=OUT [--codec=NAME] [--track=N] [--force] MOVIE",
       "a sprite track rendered into the video file OUT (.mkv, .mp4, .webm or .mov)"}},
     "--extract writes DIR/manifest.json; --force: DIR may hold files no extraction wrote, or what an earlier "
     "--images or --frames wrote",
     run_movie},
    {"html", "--html", kOptHtml, 8, kOptOutput | kOptMovie | kOptHtml, Input::kFileOrMovie, false,
     {{"tessik --html [--movie] [--output=OUT] FILE",
       "one self-contained HTML page: the tree and the bytes side by side"}},
     nullptr, run_html},
    {"movie-container", "--movie --container", kOptMovie | kOptContainer, 1,
     kContainerVerbs | kOptMovie | kOptContainer | kOptReplace, Input::kMovieContainer, false,
     {{"tessik --movie --container=SEL [--get=PATH | --set=PATH=KIND:VALUE | --remove=PATH ... | --replace=FILE | "
       "--json | --check | --diff=OLD | --explain] [--output=OUT] MOVIE",
       "work on one container of a movie and write it back in place (or into OUT)"}},
     "SEL: track=T,sample=S, track=T,properties, or the number --movie prints", run_movie_container},
    {"images", "--images", kOptImages, 10, kOptImages | kOptForce, Input::kFile, false,
     {{"tessik --images=DIR [--force] FILE", "write the sprite images of FILE as PNG files in DIR"}},
     "--force replaces what an earlier --images wrote in DIR", run_images},
    {"explain", "--explain", kOptExplain, 7, kOptMovie | kOptExplain, Input::kFileOrMovie, false,
     {{"tessik --explain [--movie] FILE", "the tree with each atom's name and decoded value beside its bytes"}},
     nullptr, run_explain},
    {"summary", "--summary", kOptSummary, 11, kOptJson | kOptSummary, Input::kFile, false,
     {{"tessik --summary [--json] FILE", "the settings in words: video, size, sound, tracks, fast start"}}, nullptr,
     run_summary},
    {"export", "--export", kOptExport, 13, kOptJson | kOptForce | kOptExport | kOptFfmpeg | kOptDryRun, Input::kInAndOut,
     false,
     {{"tessik --export=SETTINGS [--force] [--ffmpeg=PATH] [--dry-run [--json]] IN OUT",
       "encode the movie IN into the QuickTime movie OUT with ffmpeg, as SETTINGS says"}},
     "--dry-run prints the ffmpeg command; --force replaces OUT", run_export},
    {"settings-from", "--settings-from", kOptSettingsFrom, 12, kOptOutput | kOptForce | kOptSettingsFrom,
     Input::kSettingsMovie, true,
     {{"tessik --settings-from=MOVIE [--force] --output=OUT",
       "write the export settings that would make a movie like MOVIE into the settings file OUT"}},
     "--force replaces OUT; what MOVIE does not tell is written as an exporter writes it", run_settings_from},
    // Answered by the driver before any mode is read.
    {"informational", "", 0, 0, 0, Input::kNothing, false,
     {{"tessik --usage | --help | --version | --man", "this summary, the banner, the manual page"}}, nullptr,
     nullptr},
};

// Picking needs each rank once, and a last resort that no option picks,
// ranked after every other, so that some mode is always picked.
constexpr bool ranks_agree() {
    int highest = 0;
    int last_resort = 0;
    for (const Mode &m : kModes) {
        if (m.rank <= 0) continue;
        for (const Mode &other : kModes) {
            if (&other != &m && other.rank == m.rank) return false;
        }
        highest = m.rank > highest ? m.rank : highest;
        if (m.picked_by == 0) last_resort = m.rank;
    }
    return last_resort > 0 && last_resort == highest;
}
static_assert(ranks_agree(), "every rank once, and the last resort last");

// The mode of a command line without an option of another mode.
constexpr const Mode &kReport = kModes[0];
static_assert(std::string_view(kReport.name) == "report" && kReport.rank == 0);

// The usage of one mode (NULL: of every mode) and the pointer to --usage
// and the manual page, on standard error.
void print_mode_usage(const Mode *mode) {
    const char *lead = "usage: ";
    for (const Mode &m : kModes) {
        if (mode != nullptr && &m != mode) continue;
        for (const Form &f : m.forms) {
            if (f.synopsis == nullptr) continue;
            std::fprintf(stderr, "%s%s\n", lead, f.synopsis);
            lead = "       ";
        }
        if (m.detail != nullptr && mode != nullptr) std::fprintf(stderr, "       %s\n", m.detail);
    }
    std::fputs("Run 'tessik --usage' for every mode, or 'man tessik' for the details.\n", stderr);
}

// The one-screen summary of --usage on standard output; each "tessik ..."
// line is a line of the manual page's SYNOPSIS.
void print_usage_summary() {
    std::fputs("tessik: look inside settings files (atom containers), edit, check and compare them.\n\n", stdout);
    for (const Mode &m : kModes) {
        for (const Form &f : m.forms) {
            if (f.synopsis != nullptr) std::printf("%s\n    %s\n", f.synopsis, f.help);
        }
    }
    std::fputs("\nFILE, NEW or OLD may be '-' for standard input, and OUT '-' for standard output.\n"
               "PATH: types from the root, such as vide/tprl or sprt[2]/name.\n"
               "The whole story: man tessik\n",
               stdout);
}

const Mode *usage_error(const Mode *mode, const std::string &line, int *status) {
    std::fprintf(stderr, "tessik: %s\n", line.c_str());
    print_mode_usage(mode);
    *status = 2;
    return nullptr;
}

// The mode the command line asks for, or NULL after printing why none can
// run (*status then holds the exit status). Without an option of the other
// modes, FILE gets the default report, read as it always was. Otherwise
// the verbs (--get, --set/--remove, --check and --diff) come one at a
// time, the mode of the lowest rank whose options are all given is
// picked, and the line is read again strictly for it
// (src/tessik/options.cpp); a slip is a usage error, status 2.
const Mode *pick_mode(int argc, char *argv[], Options *o, int *status) {
    if (!o->new_mode()) {
        hint_default_run(argc, argv);
        if (o->file == nullptr) usage();
        return &kReport;
    }
    if (o->verb_count() > 1)
        return usage_error(nullptr, "use one of --get, --set/--remove, --check and --diff at a time", status);
    const uint32_t given = given_options(*o);
    const Mode *picked = nullptr;
    for (const Mode &m : kModes) {
        if (m.rank > 0 && (m.picked_by & given) == m.picked_by && (picked == nullptr || m.rank < picked->rank))
            picked = &m;
    }
    std::string error;
    if (!read_strict_options(argc, argv, *picked, o, &error)) return usage_error(picked, error, status);
    return picked;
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
    return mode != nullptr ? mode->run(options, Source(options.file)) : status;
}
