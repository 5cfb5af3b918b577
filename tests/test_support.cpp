/*
 * Builds container bytes by hand, so damaged layouts can be expressed as easily as good ones. Atom
 * writes the 20-byte big-endian header, Parent counts and concatenates children, and Container
 * puts a 12-byte zeroed header before a 'sean' root. FromBytes and Bytes move such bytes into and
 * out of toolbox handles. RunTessik forks the built tool with stdout sent to a file in the
 * per-process TempDir, waits for it and reads that file back. RunTessikWithErrors also redirects
 * stderr, through RunTessik's in_child hook, which runs before exec.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Most significant byte first: 0x12345678 gives the bytes 12 34 56 78.
std::string BE32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string BE16(uint16_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The header is size, type, id, two zero bytes, the child count and four zero bytes: 4+4+4+2+2+4 =
// 20. For example, a one-byte payload gives a size of 21. resize pads a short type with spaces and
// cuts a long one to four characters. A negative count is written as 0.
std::string Atom(const std::string &type, int32_t id, const std::string &payload, int count,
                 int64_t size) {
    const uint32_t sz = size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(20 + payload.size());
    std::string t = type;
    t.resize(4, ' ');
    return BE32(sz) + t + BE32(static_cast<uint32_t>(id)) + BE16(0) +
           BE16(static_cast<uint16_t>(count < 0 ? 0 : count)) + BE32(0) + payload;
}

// The size is computed from the joined children; the count is their number.
std::string Parent(const std::string &type, int32_t id, const std::vector<std::string> &children) {
    std::string payload;
    for (const auto &c : children) payload += c;
    return Atom(type, id, payload, static_cast<int>(children.size()));
}

std::string Container(const std::vector<std::string> &children) {
    return std::string(12, '\0') + Parent("sean", 1, children);
}

std::string TempDir() {
    // The function-local static runs the lambda once, so every call returns the same folder.
    // to_remove is static because the capture-less atexit lambda cannot capture made.
    static std::string dir = [] {
        char templ[] = "/tmp/tessik-test-XXXXXX";
        const char *d = mkdtemp(templ);
        std::string made = d != nullptr ? d : "/tmp";
        static std::string to_remove = made;
        std::atexit([] { std::system(("rm -rf '" + to_remove + "'").c_str()); });
        return made;
    }();
    return dir;
}

// trunc replaces any earlier file of the same name; the path is returned for the tool's arguments.
std::string WriteFile(const std::string &name, const std::string &bytes) {
    const std::string path = TempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Always returns 0, so a writer using it never sees a failure.
int AppendTo(void *context, const char *bytes, size_t size) {
    static_cast<std::string *>(context)->append(bytes, size);
    return 0;
}

std::string Bytes(QTAtomContainer c) {
    // A null container gives an empty string; otherwise the handle's full size is copied from its
    // block.
    return c == nullptr ? std::string() : std::string(*c, static_cast<size_t>(GetHandleSize(c)));
}

QTAtomContainer FromBytes(const std::string &bytes) {
    Handle h = NewHandle(static_cast<Size>(bytes.size()));
    // Empty input still yields a zero-size handle, with nothing copied.
    if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

int OpenFiles() {
    int n = 0;
    // The count includes "." and "..", so only differences between calls are meaningful.
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

std::string CaptureStdout(const std::function<void()> &fn) {
    // Flushing before the redirect keeps earlier buffered output out of the capture. Flushing
    // again before restoring sends fn's buffered output into tmp, not the terminal.
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

ToolRun RunTessik(const std::vector<std::string> &args, const std::function<void()> &in_child) {
    const std::string out_path = TempDir() + "/tool-stdout";
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout is redirected before in_child runs, so in_child can still change
        // other descriptors, such as stderr.
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        if (in_child) in_child();
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TESSIK_BINARY));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // On failure _exit(127) leaves without running atexit handlers; otherwise the child would
        // delete the parent's TempDir. The output path has a fixed name, so runs must not overlap.
        execv(TESSIK_BINARY, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal reports -1.
    return ToolRun{ReadFile(out_path), WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
}

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ToolRunWithErrors RunTessikWithErrors(const std::vector<std::string> &args) {
    const std::string err_path = TempDir() + "/tool-stderr";
    const ToolRun run = RunTessik(args, [&] {
        // Opened in the child, after the fork and before exec, so only the tool's stderr goes to
        // the file.
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    });
    return ToolRunWithErrors{run.out, ReadFile(err_path), run.status};
}

// Example: index 3 with printed "Foo bar-9" gives "3_Foo_bar_9". gap starts true, so '_' follows
// the index. The length is checked before each character, so the name can end one or two
// characters past 40.
std::string IndexedName(size_t index, const std::string &printed) {
    constexpr size_t kLongest = 40;
    std::string name = std::to_string(index);
    bool gap = true;  // a '_' goes before the next letter or digit
    for (const char ch : printed) {
        if (name.size() >= kLongest) break;
        const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!alnum) {
            gap = true;
            continue;
        }
        if (gap) name += '_';
        name += ch;
        gap = false;
    }
    return name;
}

}  // namespace testsupport
