// verbs.h - the tool's verbs: --get, --set and --remove, --check, --diff.
#ifndef TESSIK_VERBS_H
#define TESSIK_VERBS_H

// Runs the verb named on the command line and returns the exit status, or
// -1 when the command line names no verb (the caller goes on with its other
// modes).
int run_verbs(int argc, char *argv[]);

// --check of one file: 0 sound, 1 damaged (or warnings with strict).
int run_check(const char *path, bool strict);

// --diff of the input against another file: 0 same, 1 different, 2 when
// either cannot be read or the output cannot be written.
int run_diff(const char *path, const char *other);

#endif
