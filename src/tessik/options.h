// options.h - the tool's command line, read once into a record. The default
// run reads it with the library's lax lookup (a named option matches as a
// prefix, "--jsonx" for json; the first match wins; anything else is
// ignored); once an option picks one of the other modes, the whole line is
// read again strictly (read_strict_options) and any slip is an error. The
// modes never scan argv again.
#ifndef TESSIK_OPTIONS_H
#define TESSIK_OPTIONS_H

#include <cstdint>
#include <string>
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
    Option summary;  // --summary: the settings in words (summary.cpp)
    // --export=SETTINGS IN OUT through ffmpeg (export.cpp): --ffmpeg=PATH,
    // --dry-run.
    Option export_, ffmpeg, dry_run;
    Option settings_from;  // --settings-from=MOVIE: settings read back from a movie (settings_from.cpp)
    // --movie --video=OUT: a sprite track as a video file (video.cpp), --codec=NAME, --track=N.
    Option video, codec, track;
    Option values;  // --json --values: decoded leaves as values without their data
    const char *as_kind = "hex";  // --as's first field, "hex" when absent or empty
    std::vector<Edit> edits;
    // How many of --get, --set/--remove, --check and --diff were given.
    int verb_count() const { return get.given + check.given + diff.given + !edits.empty(); }
    // True when an option that picks a mode other than the default report is on.
    bool new_mode() const { return verb_count() > 0 || json.given || output.given || movie.given || salvage.given ||
                                  html.given || images.given || frames.given || explain.given ||
                                  summary.given || export_.given || settings_from.given || video.given; }
};

// Reads every option that some mode uses, as the default run always has.
Options read_options(int argc, char *argv[]);

// The options that a mode may take, one bit each, as the mode table lists
// them (--verbosity and the informational options go with every mode).
enum OptionBit : uint32_t {
    kOptJson = 1u << 0,
    kOptOutput = 1u << 1,
    kOptGet = 1u << 2,
    kOptAs = 1u << 3,
    kOptEdit = 1u << 4,  // --set and --remove
    kOptParents = 1u << 5,
    kOptCheck = 1u << 6,
    kOptStrict = 1u << 7,
    kOptDiff = 1u << 8,
    kOptMovie = 1u << 9,
    kOptExtract = 1u << 10,
    kOptForce = 1u << 11,
    kOptSalvage = 1u << 12,
    kOptImages = 1u << 13,
    kOptFrames = 1u << 14,
    kOptHtml = 1u << 15,
    kOptContainer = 1u << 16,
    kOptReplace = 1u << 17,
    kOptExplain = 1u << 18,
    kOptSummary = 1u << 19,
    kOptExport = 1u << 20,
    kOptFfmpeg = 1u << 21,
    kOptDryRun = 1u << 22,
    kOptSettingsFrom = 1u << 23,
    kOptVideo = 1u << 24,
    kOptCodec = 1u << 25,  // --codec=NAME (with --video)
    kOptTrack = 1u << 26,  // --track=N (with --video)
    kOptValues = 1u << 27,
};

// The options of the lax reading that were given, as bits.
uint32_t given_options(const Options &o);

struct Mode;

// Reads the command line strictly for `mode`, a row of the mode table other
// than the default report: every option must be one the mode takes, values
// come after '=', and the mode's input and needs are checked (-r and -j N
// go with an input of many files). Returns true with *o filled in; false
// with the error line (without "tessik: ") in *error, the run's exit status
// then being 2.
bool read_strict_options(int argc, char *argv[], const Mode &mode, Options *o, std::string *error);

// The default report reads only its file and --verbosity=N; for anything
// else on its command line, a hint on standard error (its output and exit
// status stay as they are): an option it does not know, with the nearest
// one ("did you mean --explain?"), a mode's option that it does not use, and
// "--verbosity 3" for "--verbosity=3".
void hint_default_run(int argc, char *argv[]);
// The option named nearest to `typed` (the text after the dashes, up to any
// '='): the only one it begins, else one a slip or two away; NULL for none.
const char *nearest_option(const char *typed);

#endif
