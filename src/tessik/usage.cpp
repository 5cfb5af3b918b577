// usage.cpp - what the tool says about its modes: the one-screen summary of
// --usage, and the short usage of one mode that follows a command line
// error. The synopsis lines are the manual page's SYNOPSIS, word for word
// (tests/cli_habits_test.cpp compares them).
#include <cstdio>

#include "tessik/options.h"

namespace {

// One row per synopsis line. A mode may own several rows (kCheck and kSalvage each have two), and
// every row of a mode is printed together, in table order.
struct ModeUsage {
    ModeName mode;
    const char *synopsis;  // as the manual page's SYNOPSIS writes it
    const char *what;      // one line of what the mode does
    const char *detail;    // for the mode's own usage; NULL for none
};

// The order here is the order of both the --usage summary and a mode's short usage. The kAll row
// is skipped by print_mode_usage for any single mode, because its mode never equals a real one.
constexpr ModeUsage kUsages[] = {
    {ModeName::kReport, "tessik [--verbosity=N] FILE", "list every atom of the settings file FILE", nullptr},
    {ModeName::kJson, "tessik --json [--output=OUT] FILE", "write FILE (either form) as its JSON document", nullptr},
    {ModeName::kConvert, "tessik FILE --output=OUT", "save FILE (either form) as a container in OUT", nullptr},
    {ModeName::kGet, "tessik --get=PATH [--as=KIND] FILE", "print one atom's value, or a parent as JSON",
     "KIND: hex (the default), text, raw, int, uint or type"},
    {ModeName::kEdit, "tessik --set=PATH=KIND:VALUE | --remove=PATH ... [--parents] [--json] [--output=OUT] FILE",
     "edit FILE in place (or into OUT); --parents makes missing parents",
     "KIND: hex, text, int8, int16, int32, int64, type or file"},
    {ModeName::kCheck, "tessik --check [--strict] FILE", "list the damage (and, --strict, the warnings) of FILE",
     nullptr},
    {ModeName::kCheck, "tessik --check [--strict] [--json] [-j N] [-r] FILE...",
     "one verdict per file (-r: every file under folders), N at a time", nullptr},
    {ModeName::kSalvage, "tessik --salvage [--json] FILE --output=OUT",
     "save what damaged FILE still holds as a sound container in OUT", nullptr},
    {ModeName::kSalvage, "tessik --salvage --movie [--json] MOVIE --output=OUT",
     "a new movie OUT with every damaged container of MOVIE salvaged", nullptr},
    {ModeName::kDiff, "tessik --diff=OLD NEW", "how to get from OLD to NEW, one line per atom", nullptr},
    {ModeName::kMovie, "tessik --movie [--json | --extract=DIR [--force] | --images=DIR | --frames=DIR] MOVIE",
     "the containers inside a movie file; its sprite images, or its sprite frames, as PNG",
     "--extract writes DIR/manifest.json; --force: DIR may hold files no extraction wrote"},
    {ModeName::kHtml, "tessik --html [--movie] [--output=OUT] FILE",
     "one self-contained HTML page: the tree and the bytes side by side", nullptr},
    {ModeName::kMovieContainer,
     "tessik --movie --container=SEL [--get=PATH | --set=PATH=KIND:VALUE | --remove=PATH ... | --replace=FILE | "
     "--json | --check | --diff=OLD | --explain] [--output=OUT] MOVIE",
     "work on one container of a movie and write it back in place (or into OUT)",
     "SEL: track=T,sample=S, track=T,properties, or the number --movie prints"},
    {ModeName::kImages, "tessik --images=DIR FILE", "write the sprite images of FILE as PNG files in DIR", nullptr},
    {ModeName::kExplain, "tessik --explain [--movie] FILE",
     "the tree with each atom's name and decoded value beside its bytes", nullptr},
    {ModeName::kAll, "tessik --usage | --help | --version | --man", "this summary, the banner, the manual page",
     nullptr},
};

}  // namespace

// Prints to standard error every row whose mode matches, or every synopsis when given kAll. Detail
// lines appear only for a single mode. If no row matches, only the closing hint is printed.
void print_mode_usage(ModeName mode) {
    const char *lead = "usage: ";
    for (const ModeUsage &u : kUsages) {
        if (mode != ModeName::kAll && u.mode != mode) continue;
        std::fprintf(stderr, "%s%s\n", lead, u.synopsis);
        // The detail goes under its own synopsis, indented seven spaces, the width of "usage: ",
        // so it lines up with the synopsis text.
        if (u.detail != nullptr && mode != ModeName::kAll) std::fprintf(stderr, "       %s\n", u.detail);
        // After the first printed synopsis, the lead becomes seven spaces, so further rows of the
        // same mode line up under the first one.
        lead = "       ";
    }
    // This hint is printed every time, whether or not any row matched.
    std::fputs("Run 'tessik --usage' for every mode, or 'man tessik' for the details.\n", stderr);
}

// The summary asked for by --usage goes to standard output, not standard error. It shows every
// row's synopsis with its one-line description indented four spaces beneath, and never the detail
// lines.
void print_usage_summary() {
    std::fputs("tessik: look inside settings files (atom containers), edit, check and compare them.\n\n", stdout);
    for (const ModeUsage &u : kUsages) std::printf("%s\n    %s\n", u.synopsis, u.what);
    std::fputs("\nFILE, NEW or OLD may be '-' for standard input, and OUT '-' for standard output.\n"
               "PATH: types from the root, such as vide/tprl or sprt[2]/name.\n"
               "The whole story: man tessik\n",
               stdout);
}
