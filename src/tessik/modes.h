// modes.h - the row of the tool's mode table (the table is in
// src/tessik.cpp), and the modes, one file each. Each takes the command line
// as read once and the document or movie it works on, and gives the exit
// status.
#ifndef TESSIK_MODES_H
#define TESSIK_MODES_H

#include <cstdint>

#include "tessik/common.h"
#include "tessik/options.h"

// What a mode reads: the Source the driver hands it names it.
enum class Input {
    kNothing,             // the informational options
    kFile,                // one settings file FILE ("-": standard input)
    kFiles,               // FILE..., or folders with -r
    kOldAndNew,           // --diff=OLD and NEW
    kMovie,               // a movie, walked by seeking: "-" only from a file
    kFileOrMovie,         // a settings file, or with --movie a movie as kMovie reads it
    kDamagedFileOrMovie,  // a damaged file, or with --movie a movie, read by the salvage
    kMovieContainer,      // one container of a movie, --container=SEL
    kInAndOut,            // a movie IN and a movie OUT (--export)
    kSettingsMovie,       // the movie of --settings-from=MOVIE, no FILE
};

// One form of a mode as --usage and the manual page's SYNOPSIS show it.
struct Form {
    const char *synopsis = nullptr;
    const char *help = nullptr;  // one line of what it does
};

// One row of the mode table.
struct Mode {
    const char *name;
    const char *option;    // the option that picks it, as errors name it
    uint32_t picked_by;    // picked when all of these options are given...
    int rank;              // ...and no mode of a lower rank is (0: never picked so)
    uint32_t takes;        // the options it takes
    Input input;
    bool needs_output;     // --output=OUT must be given
    Form forms[2];
    const char *detail;    // under its synopsis after a usage error; NULL for none
    int (*run)(const Options &o, const Source &in);
};

int run_report(const Options &o, const Source &in);   // report.cpp: FILE
int run_json(const Options &o, const Source &in);     // json.cpp: --json FILE [--output=OUT]
int run_convert(const Options &o, const Source &in);  // convert.cpp: FILE --output=OUT
int run_get(const Options &o, const Source &in);      // get.cpp: --get=PATH [--as=KIND]
int run_edit(const Options &o, const Source &in);     // edit.cpp: --set=PATH=VALUE, --remove=PATH
int run_check(const Options &o, const Source &in);    // check.cpp: --check [--strict]
int run_diff(const Options &o, const Source &in);     // diff.cpp: --diff=OTHER
// diff.cpp: how to get from OLD to NEW, one line per atom; 0 same, 1
// different, 2 trouble (a file that does not load, with its error line).
int diff_sources(const Source &old_one, const Source &new_one);
int run_movie(const Options &o, const Source &in);    // movie.cpp: --movie [--json | --extract=DIR [--force]]
int run_salvage(const Options &o, const Source &in);  // salvage.cpp: --salvage FILE --output=OUT
int run_html(const Options &o, const Source &in);     // html.cpp: --html [--movie] [--output=OUT]
int run_movie_container(const Options &o, const Source &in);  // movie_edit.cpp: --movie --container=SEL VERB
int run_images(const Options &o, const Source &in);   // pictures.cpp: --images=DIR FILE
int run_explain(const Options &o, const Source &in);  // explain.cpp: --explain [--movie] FILE
int run_summary(const Options &o, const Source &in);  // summary.cpp: --summary [--json] FILE
int run_export(const Options &o, const Source &in);   // export.cpp: --export=SETTINGS IN OUT
int run_settings_from(const Options &o, const Source &in);  // settings_from.cpp: --settings-from=MOVIE --output=OUT
// check_many.cpp: --check FILE... | -r DIR, --json (run_check hands them over)
int run_check_many(const Options &o);
// check_many.cpp: the one verdict of a held container (--container --check --json)
int run_check_held(const Options &o, const Source &in);
// report.cpp: the page of --check --html=REPORT from the verdicts' JSON lines
// (each ends with a line end), saved as REPORT; the exit status of a page
// written (0) or the error printed (2).
int write_check_report(const char *report, const std::string &json_lines, size_t files);
// pictures.cpp: --movie --images=DIR or --frames=DIR (run_movie hands them over)
int run_movie_pictures(const Options &o, const Source &in);
// video.cpp: --movie --video=OUT (run_movie hands it over)
int run_movie_video(const Options &o, const Source &in);

#endif
