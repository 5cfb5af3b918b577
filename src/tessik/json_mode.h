// json_mode.h - the modes around the JSON form: a container as a JSON
// document, a document back to a container, a copy, and the report of a
// document's container.
#ifndef TESSIK_JSON_MODE_H
#define TESSIK_JSON_MODE_H

// Runs `--json FILE [--output=OUT]`, `FILE --output=OUT` and the report of
// `DOC.json`, and gives the exit status; -1 when the command line asks for
// none of them (the driver goes on with its own run, unchanged).
int run_json_mode(int argc, char *argv[]);

#endif
