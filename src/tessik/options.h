// options.h - the tool's command line, read once into a record. The default
// run reads it with the library's lax lookup (a named option matches as a
// prefix, "--jsonx" for json; the first match wins; anything else is
// ignored); once an option picks one of the other modes, the whole line is
// read again strictly (read_strict_options) and any slip is an error. The
// modes never scan argv again.
#ifndef TESSIK_OPTIONS_H
#define TESSIK_OPTIONS_H

#include <vector>

// One named option.
struct Option {
    bool given = false;           // some argument begins with "--NAME"
    const char *value = nullptr;  // its value: the text after "=", or "1" without one
    bool has_value = false;       // the argument found came with "=" and a non-empty value
    bool has_equals = false;      // the argument found came with "=" (the value may be empty)
};

// One --set or --remove, in command line order.
struct Edit {
    bool remove;
    const char *arg;  // PATH or PATH=VALUE; NULL when the option came without a value
};

struct Options {
    const char *file = nullptr;  // the first positional argument ("-": standard input)
    Option json, output, get, as, check, strict, diff, movie, extract, parents, force;
    // --salvage; and for --check over many files: every FILE, -r (FILEs are
    // folders to walk) and -j N (0: as many as there are cores).
    Option salvage;
    std::vector<const char *> files;
    bool recursive = false;
    int jobs = 0;
    Option html;  // --html: the page of html.cpp
    Option container, replace;  // --movie M --container=SEL (movie_edit.cpp)
    Option images, frames;  // --images=DIR, --frames=DIR: pictures as PNG files
    Option explain;  // --explain: the tree with names and values (explain.cpp)
    const char *as_kind = "hex";  // --as's first field, "hex" when absent or empty
    std::vector<Edit> edits;
    // How many of --get, --set/--remove, --check and --diff were given.
    int verb_count() const { return get.given + check.given + diff.given + !edits.empty(); }
    // True when an option that picks a mode other than the default report is on.
    bool new_mode() const { return verb_count() > 0 || json.given || output.given || movie.given || salvage.given ||
                                  html.given || images.given || frames.given || explain.given; }
};

// Reads every option that some mode uses, as the default run always has.
Options read_options(int argc, char *argv[]);

// The modes of the tool as the strict reading names them, for their usage.
enum class ModeName { kReport, kJson, kConvert, kGet, kEdit, kCheck, kDiff, kMovie, kSalvage, kHtml, kMovieContainer, kImages, kExplain, kAll };

// Reads the command line strictly for a mode other than the default report:
// every option must be one the chosen mode takes, values come after '=',
// and there is one file name. Returns true with *o and *mode filled in;
// false after printing the error line and the mode's usage on standard
// error (the run's exit status is then 2).
bool read_strict_options(int argc, char *argv[], Options *o, ModeName *mode);

// Prints the usage of one mode (kAll: every mode) and the pointer to
// --usage and the manual page on standard error.
void print_mode_usage(ModeName mode);

// The one-screen summary of every mode that --usage prints on standard
// output; each "tessik ..." line is a line of the manual page's SYNOPSIS.
void print_usage_summary();

#endif
