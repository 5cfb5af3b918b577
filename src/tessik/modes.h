// modes.h - the tool's modes beyond the default report, one file each. Each
// takes the command line as read once and gives the exit status.
#ifndef TESSIK_MODES_H
#define TESSIK_MODES_H

#include "tessik/options.h"

int run_json(const Options &o);     // json.cpp: --json FILE [--output=OUT]
int run_convert(const Options &o);  // json.cpp: FILE --output=OUT
int run_get(const Options &o);      // get.cpp: --get=PATH [--as=KIND]
int run_edit(const Options &o);     // edit.cpp: --set=PATH=VALUE, --remove=PATH
int run_check(const Options &o);    // check.cpp: --check [--strict]
int run_diff(const Options &o);     // diff.cpp: --diff=OTHER
int run_movie(const Options &o);    // movie.cpp: --movie [--json | --extract=DIR [--force]]
int run_salvage(const Options &o);  // salvage.cpp: --salvage FILE --output=OUT
int run_check_many(const Options &o);  // check_many.cpp: --check FILE... | -r DIR, --json
int run_html(const Options &o);     // html.cpp: --html [--movie] [--output=OUT]
int run_movie_container(const Options &o);  // movie_edit.cpp: --movie --container=SEL VERB
int run_images(const Options &o);   // pictures.cpp: --images=DIR FILE
int run_explain(const Options &o);  // explain.cpp: --explain [--movie] FILE
// pictures.cpp: --movie --images=DIR or --frames=DIR (run_movie hands them over)
int run_movie_pictures(const Options &o);

#endif
