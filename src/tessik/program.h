// program.h - running another program for a mode: found on PATH or named,
// started without a shell from an argument vector, its standard error kept,
// and SIGINT, SIGTERM and SIGHUP handed on to it while it runs.
#ifndef TESSIK_PROGRAM_H
#define TESSIK_PROGRAM_H

#include <functional>
#include <string>
#include <vector>

// The program `name` as the shell would find it on PATH (an executable
// regular file); "" when there is none. A name with a '/' is taken as it is,
// when it is executable.
std::string find_program(const char *name);

struct ProgramRun {
    int status = -1;         // its exit status; -1 when it did not exit
    int signal = 0;          // the signal that ended it, else 0
    int caught = 0;          // the signal that came to us while it ran (handed on to it), else 0
    int exec_error = 0;      // errno of a failed start, else 0
    std::string errors;      // its standard error, the last 64 KiB of it
};

// Runs `path` with `argv` (argv[0] as the program sees it), standard input
// from /dev/null. `on_output` gets each piece of its standard output when
// given (else standard output is the tool's own). Returns when it has ended.
ProgramRun run_program(const std::string &path, const std::vector<std::string> &argv,
                       const std::function<void(const char *bytes, size_t size)> &on_output = {});

#endif
