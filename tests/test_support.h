// test_support.h - helpers shared by the tests: raw container bytes built
// from a short description (independent of the toolbox, so that damaged
// files can be described too), temporary files, stdout capture and runs of
// the built tool.
#ifndef TESSIK_TEST_SUPPORT_H
#define TESSIK_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace testsupport {

std::string BE32(uint32_t v);
std::string BE16(uint16_t v);

// One atom: 20-byte header and payload. `size` and `count` override the
// computed size and child count when not negative (for damaged files).
std::string Atom(const std::string &type, int32_t id, const std::string &payload,
                 int count = 0, int64_t size = -1);
// An atom whose payload is its children, counted.
std::string Parent(const std::string &type, int32_t id, const std::vector<std::string> &children);
// The 12-byte header and a 'sean' root (ID 1) holding the children.
std::string Container(const std::vector<std::string> &children);

// A fresh folder per test process, removed at exit.
std::string TempDir();
std::string WriteFile(const std::string &name, const std::string &bytes);
std::string ReadFile(const std::string &path);
// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string &dir);

// The container's block as bytes.
std::string Bytes(QTAtomContainer c);
// An NRWriter's write that appends to the std::string its context points at.
int AppendTo(void *context, const char *bytes, size_t size);
// A new container holding these bytes (the caller disposes of it).
QTAtomContainer FromBytes(const std::string &bytes);

// The descriptors the process has open (one more while it counts them).
int OpenFiles();

// Everything fn writes to standard output.
std::string CaptureStdout(const std::function<void()> &fn);

// Runs the built tessik with these arguments; stdout and the exit status
// (-1 when a signal ended it). `in_child` runs in the child just before the
// tool starts (to set limits or the environment).
struct ToolRun {
    std::string out;
    int status;
};
ToolRun RunTessik(const std::vector<std::string> &args,
                  const std::function<void()> &in_child = {});
// RunTessik with its standard error kept too.
struct ToolRunWithErrors {
    std::string out;
    std::string err;
    int status;
};
ToolRunWithErrors RunTessikWithErrors(const std::vector<std::string> &args);

// Sets g_verbosity for a scope.
struct Verbosity {
    explicit Verbosity(int v) : saved(g_verbosity) { g_verbosity = v; }
    ~Verbosity() { g_verbosity = saved; }
    int saved;
};

// The name of a parameterized case that has no name of its own: its index,
// then the letters and digits of what PrintTo says of it, each run of other
// characters made one '_', cut near 40 characters. The index keeps names
// unique; the cut keeps a CTest line short. Passed as
// INSTANTIATE_TEST_SUITE_P's name generator: testsupport::IndexedCaseName().
std::string IndexedName(size_t index, const std::string &printed);
struct IndexedCaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T> &info) const {
        return IndexedName(info.index, testing::PrintToString(info.param));
    }
};

}  // namespace testsupport

#endif
