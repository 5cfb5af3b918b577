// json_mode.h - the modes around the JSON form: a container as a JSON
// document, a document back to a container, a copy, and the report of a
// document's container.
#ifndef TESSIK_JSON_MODE_H
#define TESSIK_JSON_MODE_H

#include <string>

#include "pellorkit.h"

// Runs `--json FILE [--output=OUT]` and `FILE --output=OUT`, and gives the
// exit status; -1 when the command line asks for neither (the driver goes
// on with its own run, unchanged).
int run_json_mode(int argc, char *argv[]);

// The default report of `DOC.json`: when the loaded bytes are a JSON
// document rather than a container, *container is replaced by the container
// the document describes (1). The bytes are told apart only after the load,
// so a pipe is read once. 0: a container, left as it is; -1: a document
// that does not read, *error saying where, *container untouched.
int json_document_in_place(QTAtomContainer *container, std::string *error);

// True when --output came with "=" (a bare --output names no file).
bool output_has_value(int argc, char *argv[]);

// The library's atomic save of the container to OUT, with the library's own
// report lines kept off standard output. Returns 0, or the library's status
// with *reason holding the operating system's words for it.
int save_container_file(QTAtomContainer container, const char *out_path, std::string *reason);

// Writes the container's JSON document (its `file` member is `label`) to a
// new file beside OUT and renames it over OUT, so OUT is either as it was or
// whole; the new file keeps OUT's permissions. Returns json_write_document's
// status, or 1 with the error printed when the file could not be written.
int write_document_file(QTAtomContainer container, const char *label, const char *out_path);

#endif
