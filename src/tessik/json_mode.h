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

#endif
