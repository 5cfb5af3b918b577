// json_mode.h - the modes around the JSON form: a container as a JSON
// document, a document back to a container, a copy, and the report of a
// document's container.
#ifndef TESSIK_JSON_MODE_H
#define TESSIK_JSON_MODE_H

#include "pellorkit.h"

// Runs `--json FILE [--output=OUT]` and `FILE --output=OUT`, and gives the
// exit status; -1 when the command line asks for neither (the driver goes
// on with its own run, unchanged).
int run_json_mode(int argc, char *argv[]);

// True when --output came with "=" (a bare --output names no file).
bool output_has_value(int argc, char *argv[]);

// Writes the container's JSON document (its `file` member is `label`) to
// OUT, replacing it in one step. Returns 0, 1 for a damaged container (the
// document is still written, with its damage), or 2 with the error printed
// when the file could not be written.
int write_document_file(QTAtomContainer container, const char *label, const char *out_path);

// Saves the container to OUT, replacing it in one step; false with the error
// printed ("could not save: ...", then `tail`) when it cannot.
bool save_container_or_say(QTAtomContainer container, const char *out_path, const char *tail);

#endif
