// Loading a settings document from any input, deciding its form, and the
// limits every way of making atoms keeps: a refused document read from a
// FIFO or pipe (read once, worded like a file), containers whose header
// begins with '{', nesting past kQTMaxAtomNesting, file: values too big
// for an atom, where a check finds a root cut short, and the edit lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

// Runs tessik with standard error caught; `stdin_bytes` (unless empty) is
// fed through a pipe. Every run is ended by SIGALRM after 30 s, so a hang
// shows as status -1.
Outcome Tessik(const std::vector<std::string> &args, const std::string &stdin_bytes = "") {
    const std::string err_path = TempDir() + "/document-stderr";
    const ToolRun r = RunTessik(args, [&] {
        alarm(30);
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        if (!stdin_bytes.empty()) {
            int fds[2];
            if (pipe(fds) != 0) _exit(126);
            if (fork() == 0) {
                close(fds[0]);
                for (size_t done = 0; done < stdin_bytes.size();) {
                    const ssize_t n = write(fds[1], stdin_bytes.data() + done, stdin_bytes.size() - done);
                    if (n <= 0) _exit(1);
                    done += static_cast<size_t>(n);
                }
                _exit(0);
            }
            close(fds[1]);
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
        }
    });
    return Outcome{r.out, ReadFile(err_path), r.status};
}

// Writes the bytes into a FIFO from another thread, once, as a writer that
// then goes away.
class FifoWriter {
public:
    FifoWriter(const std::string &path, const std::string &bytes)
        : thread_([path, bytes] {
              const int fd = open(path.c_str(), O_WRONLY);
              if (fd < 0) return;
              for (size_t done = 0; done < bytes.size();) {
                  const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                  if (n <= 0) break;
                  done += static_cast<size_t>(n);
              }
              close(fd);
          }) {}
    ~FifoWriter() { thread_.join(); }

private:
    std::thread thread_;
};

std::string Fifo(const std::string &name) {
    const std::string path = TempDir() + "/" + name;
    unlink(path.c_str());
    EXPECT_EQ(0, mkfifo(path.c_str(), 0644));
    return path;
}

// ---- a refused document, from a file, a FIFO and a pipe ------------------------

struct Refused {
    const char *name;
    std::string doc;
    std::string reason;
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

// A damaged container's document as --json writes it: its atoms end at the
// damage (here an empty children array) and its damage member follows.
const std::string kDamagedDocument =
    "{\n  \"file\": \"d.st\",\n  \"size\": 54,\n"
    "  \"root\": {\"offset\": 12, \"size\": 42, \"type\": \"sean\", \"id\": 1, \"children\": [\n"
    "    {\"offset\": 32, \"size\": 22, \"type\": \"bad \", \"id\": 7, \"children\": []}\n  ]},\n"
    "  \"damage\": {\"offset\": 52, \"what\": \"child 1 of 1 of atom 'bad '[7] is missing\"}\n}\n";

const std::vector<Refused> kRefused = {
    {"odd_hex", R"({"root": {"type": "sean", "id": 1, "data": "0"}})", "/root/data: an odd number of hex digits (1)"},
    {"malformed_after_escaped_line_ends",
     "{\"file\": \"one\\ntwo\\nthree\",\n \"root\": {\"type\": \"sean\",\n  \"id\": 1,, }}",
     "line 3, column 11: malformed JSON: Missing a name for object member."},
    {"bad_escape_after_escaped_line_end", "{\n  \"file\": \"a\\nb\\q\"}",
     "line 2, column 16: malformed JSON: Invalid escape character in string."},
    {"damage_member_after_a_fault", kDamagedDocument,
     "/damage: the document describes a damaged container, which cannot be written back as it was; remove the "
     "damage member to write the atoms the document lists"},
    {"empty_object", "{}", "/root: missing: the document has no root atom"},
};

class RefusedDocument : public testing::TestWithParam<Refused> {};

TEST_P(RefusedDocument, SameReasonFromAFileAFifoAndAPipe) {
    const Refused &c = GetParam();
    const std::string out = TempDir() + "/refused-out";
    WriteFile("refused-out", "old");

    const std::string file = WriteFile("refused.json", c.doc);
    const Outcome from_file = Tessik({file, "--output=" + out});
    EXPECT_EQ(1, from_file.status);
    EXPECT_EQ("tessik: " + file + ": " + c.reason + "\n", from_file.err);

    const std::string fifo = Fifo("refused.fifo");
    Outcome from_fifo;
    {
        FifoWriter writer(fifo, c.doc);
        from_fifo = Tessik({fifo, "--output=" + out});
    }
    EXPECT_EQ(1, from_fifo.status) << "-1: the load did not return";
    EXPECT_EQ("tessik: " + fifo + ": " + c.reason + "\n", from_fifo.err);

    const Outcome from_pipe = Tessik({"/dev/stdin", "--output=" + out}, c.doc);
    EXPECT_EQ(1, from_pipe.status);
    EXPECT_EQ("tessik: /dev/stdin: " + c.reason + "\n", from_pipe.err);

    EXPECT_EQ("old", ReadFile(out));
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedDocument, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

// The library call itself on a FIFO (in a child, so that a hang ends):
// refused, in the JSON form, with the same reason as from a file.
TEST(LoadDocument, RefusedDocumentFromAFifoIsReadOnce) {
    const std::string fifo = Fifo("load.fifo");
    const std::string said = TempDir() + "/load-reason";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        QTAtomContainer c = nullptr;
        int32_t form = -1;
        char *reason = nullptr;
        const int status = nr_load_document(fifo.c_str(), &c, &form, &reason);
        WriteFile("load-reason", reason != nullptr ? reason : "");
        _exit(status == -1 && c == nullptr && form == kNRFormJSON ? 0 : 1);
    }
    {
        FifoWriter writer(fifo, kRefused[0].doc);
    }
    int wstatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the load did not return";
    EXPECT_EQ(0, WEXITSTATUS(wstatus));
    EXPECT_EQ(kRefused[0].reason, ReadFile(said));
}

// ---- the form of an input --------------------------------------------------------

struct Form {
    const char *name;
    std::string bytes;
    bool json;
};

void PrintTo(const Form &c, std::ostream *os) { *os << c.name; }

std::string WithHeader(const std::string &reserved10, const std::string &after_header) {
    return reserved10 + std::string(2, '\0') + after_header;
}
const std::string kRoot = Parent("sean", 1, {Parent("vide", 1, {Atom("qual", 2, "ab")}), Atom("name", 1, "")});
const std::string kReservedBrace = std::string("{\0\0\0\0\0\0\0\0\0", 10);

const std::vector<Form> kForms = {
    {"brace_first", WithHeader(kReservedBrace, kRoot), false},
    {"white_space_then_brace", WithHeader(std::string(" \t\n\r{\0\0\0\0\0", 10), kRoot), false},
    {"brace_with_bytes_after_the_root", WithHeader(kReservedBrace, kRoot + "tail"), false},
    {"brace_with_slack",
     WithHeader(kReservedBrace, BE32(20 + 22 + 3) + "sean" + BE32(1) + BE16(0) + BE16(1) + BE32(0) +
                                    Atom("qual", 2, "ab") + "abc"),
     false},
    {"brace_nested_to_the_limit",
     [] {
         std::string atom = Atom("leaf", 1, "x");
         for (int i = 1; i < kQTMaxAtomNesting; ++i) atom = Parent("nest", i, {atom});
         return WithHeader(kReservedBrace, Parent("sean", 1, {atom}));
     }(),
     false},
    {"brace_nested_too_deep",
     [] {
         std::string atom = Atom("leaf", 1, "x");
         for (int i = 0; i < kQTMaxAtomNesting; ++i) atom = Parent("nest", i, {atom});
         return WithHeader(kReservedBrace, Parent("sean", 1, {atom}));
     }(),
     true},
    {"brace_damaged_child", WithHeader(kReservedBrace, Parent("sean", 1, {Atom("qual", 2, "ab", 0, 99)})), true},
    {"brace_root_past_the_end", WithHeader(kReservedBrace, BE32(999) + "sean"), true},
    {"brace_header_only", kReservedBrace, true},
    {"json_document", R"({"root": {"type": "sean", "id": 1, "data": ""}})", true},
    {"container", Container({Atom("qual", 2, "ab")}), false},
};

class InputForm : public testing::TestWithParam<Form> {};

TEST_P(InputForm, EverySoundContainerIsOne) {
    const Form &c = GetParam();
    EXPECT_EQ(c.json ? 1 : 0, nr_looks_like_json(c.bytes.data(), c.bytes.size()));
    if (c.json) return;
    QTAtomContainer loaded = nullptr;
    int32_t form = -1;
    ASSERT_EQ(0, nr_load_document(WriteFile("form.st", c.bytes).c_str(), &loaded, &form, nullptr));
    EXPECT_EQ(kNRFormContainer, form);
    EXPECT_TRUE(Bytes(loaded) == c.bytes);
    nr_document_dispose(loaded);
}

INSTANTIATE_TEST_SUITE_P(Contents, InputForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form> &i) { return std::string(i.param.name); });

// A container whose reserved bytes begin with '{' goes to JSON and back.
TEST(InputForm, BraceContainerRoundTripsThroughJson) {
    const std::string bytes = WithHeader(kReservedBrace, kRoot);
    const std::string file = WriteFile("brace.st", bytes);
    const Outcome json = Tessik({"--json", file});
    ASSERT_EQ(0, json.status) << json.err;
    EXPECT_NE(std::string::npos, json.out.find("\"reserved\": \"7b000000000000000000\""));
    const std::string doc = WriteFile("brace.json", json.out);
    const std::string out = TempDir() + "/brace-out.st";
    ASSERT_EQ(0, Tessik({doc, "--output=" + out}).status);
    EXPECT_TRUE(ReadFile(out) == bytes);
    const Outcome report = Tessik({file});
    EXPECT_EQ(0, report.status);
    EXPECT_NE(std::string::npos, report.out.find("+ ..qual[2]: 61 62")) << report.out;
}

// ---- nesting ----------------------------------------------------------------------

std::string PathOf(int steps) {
    std::string p;
    for (int i = 0; i < steps; ++i) p += "/nest";
    return p;
}

const std::string kNestingWords = "atoms nest deeper than 1024 levels";

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Nesting, PathsOfMoreThan1024StepsAreRefused) {
    NRAtomPath path{};
    ASSERT_EQ(0, nr_path_parse(PathOf(kQTMaxAtomNesting).c_str(), &path, nullptr));
    EXPECT_EQ(kQTMaxAtomNesting, path.count);
    nr_path_dispose(&path);
    char *reason = nullptr;
    EXPECT_EQ(-1, nr_path_parse(PathOf(kQTMaxAtomNesting + 1).c_str(), &path, &reason));
    ASSERT_NE(nullptr, reason);
    EXPECT_EQ("character " + std::to_string(5 * kQTMaxAtomNesting + 2) + " ('n'): " + kNestingWords,
              std::string(reason));
    std::free(reason);
    EXPECT_EQ(0, path.count);
}

// nr_edit_set over a path built by hand (not parsed): 1024 levels are made
// and walk soundly; 1025 are refused with the JSON reader's words and the
// container is as it was.
TEST(Nesting, EditsStopAt1024Levels) {
    std::vector<NRPathStep> steps(kQTMaxAtomNesting + 1, NRPathStep{0x6e657374, 0, 0});
    QTAtomContainer c = FromBytes(Container({}));
    const std::string before = Bytes(c);
    NRAtomPath too_deep{steps.data(), kQTMaxAtomNesting + 1};
    char *reason = nullptr;
    EXPECT_EQ(-1, nr_edit_set(c, &too_deep, "x", 1, &reason));
    ASSERT_NE(nullptr, reason);
    EXPECT_TRUE(EndsWith(reason, ": " + kNestingWords)) << reason;
    std::free(reason);
    EXPECT_TRUE(Bytes(c) == before);

    NRAtomPath deepest{steps.data(), kQTMaxAtomNesting};
    ASSERT_EQ(0, nr_edit_set(c, &deepest, "x", 1, nullptr));
    EXPECT_EQ(0, nr_walk_container(c, nullptr, nullptr));
    DisposeHandle(c);

    std::string doc = R"({"type": "nest", "id": 1, "data": "78"})";
    for (int i = 0; i < kQTMaxAtomNesting; ++i) doc = R"({"type": "nest", "id": 1, "children": [)" + doc + "]}";
    doc = R"({"root": {"type": "sean", "id": 1, "children": [)" + doc + "]}}";
    QTAtomContainer imported = nullptr;
    EXPECT_EQ(-1, nr_json_read(doc.data(), doc.size(), &imported, &reason));
    ASSERT_NE(nullptr, reason);
    EXPECT_TRUE(EndsWith(reason, ": " + kNestingWords));
    std::free(reason);
}

// Through the tool: a path past the limit (even one of 14,000 steps) is
// refused at once and the file stays as it was; 1024 levels are written.
TEST(Nesting, SetPastTheLimitIsRefusedAtOnce) {
    const std::string bytes = Container({Atom("qual", 2, "ab")});
    for (const int steps : {kQTMaxAtomNesting + 1, 14000}) {
        const std::string file = WriteFile("deep.st", bytes);
        const Outcome r = Tessik({file, "--set=" + PathOf(steps) + "=text:x"});
        EXPECT_EQ(1, r.status) << steps << " steps; -1: it did not finish";
        EXPECT_EQ(0u, r.err.find("tessik: " + file + ": --set=/nest/nest")) << r.err.substr(0, 200);
        EXPECT_TRUE(ReadFile(file) == bytes);
    }
    const std::string file = WriteFile("deep.st", bytes);
    ASSERT_EQ(0, Tessik({file, "--parents", "--set=" + PathOf(kQTMaxAtomNesting) + "=text:x"}).status);
    const Outcome check = Tessik({"--check", file});
    EXPECT_EQ(0, check.status) << check.out << check.err;
}

// ---- file: values ------------------------------------------------------------------

struct Value {
    int status;
    std::string bytes;
    std::string reason;
};

Value ParseValue(const std::string &text) {
    void *bytes = nullptr;
    int32_t size = 0;
    char *reason = nullptr;
    const int status = nr_value_parse(text.c_str(), &bytes, &size, &reason);
    Value v{status, bytes != nullptr ? std::string(static_cast<char *>(bytes), static_cast<size_t>(size)) : "",
            reason != nullptr ? reason : ""};
    std::free(bytes);
    std::free(reason);
    return v;
}

constexpr int64_t kMostAtomData = INT32_MAX - 52;
const std::string kLimitWords = ", more than an atom holds: at most 2147483595 bytes (2 GiB less the headers of the "
                                "container, its root and the atom)";

std::string Sparse(const std::string &name, int64_t size) {
    const std::string path = WriteFile(name, "");
    EXPECT_EQ(0, truncate(path.c_str(), size));
    return path;
}

// Too big a regular file is refused by its length, unread: in a child
// that may not take 64 MB more address space than it has.
TEST(FileValue, TooBigAFileIsRefusedUnread) {
    struct Case {
        int64_t size;
        std::string words;
    };
    for (const Case &c : {Case{kMostAtomData + 1, "holds 2147483596 bytes"}, Case{3000000000LL, "holds 2 GiB or more"}}) {
        const std::string path = Sparse("sparse.bin", c.size);
        const std::string expected = "'" + path + "' " + c.words + kLimitWords;
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            unsigned long pages = 0;
            FILE *statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(2);
            std::fclose(statm);
            const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
            const struct rlimit limit {room, room};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
            const Value v = ParseValue("file:" + path);
            _exit(v.status == -1 && v.reason == expected ? 0 : 1);
        }
        int wstatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &wstatus, 0));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << c.size << " bytes: " << wstatus;
        const Value v = ParseValue("file:" + path);
        EXPECT_EQ(-1, v.status);
        EXPECT_EQ(expected, v.reason);
        unlink(path.c_str());
    }
}

// A stream stops one byte past the limit.
TEST(FileValue, EndlessStreamStopsAtTheLimit) {
    const Value v = ParseValue("file:/dev/zero");
    EXPECT_EQ(-1, v.status);
    EXPECT_EQ("'/dev/zero' goes on past the limit" + kLimitWords, v.reason);
}

TEST(FileValue, SmallFilesAndStreamsAreTakenWhole) {
    const std::string small(std::string("a\0b\n", 4));
    EXPECT_TRUE(small == ParseValue("file:" + WriteFile("small.bin", small)).bytes);
    const Value empty = ParseValue("file:" + WriteFile("empty.bin", ""));
    EXPECT_EQ(0, empty.status);
    EXPECT_EQ("", empty.bytes);
    const Value missing = ParseValue("file:" + TempDir() + "/missing.bin");
    EXPECT_EQ(-1, missing.status);
    EXPECT_EQ("cannot read '" + TempDir() + "/missing.bin': No such file or directory", missing.reason);
}

// ---- where a check finds a root cut short ------------------------------------

// Every finding has a place, the root's too: the finding's offset and the
// "at offset N" of its words agree.
TEST(CheckFindings, RootCutShortHasItsOffset) {
    const std::string root = Atom("sean", 1, Atom("leaf", 1, "abcd"));
    const struct {
        const char *name;
        std::string bytes;
        int64_t offset;
    } cases[] = {
        {"empty", "", 0},
        {"inside_the_header", "abcde", 0},
        {"header_alone", std::string(12, '\0'), 12},
        {"root_header_cut", std::string(12, '\0') + root.substr(0, 10), 12},
        {"root_cut", std::string(12, '\0') + root.substr(0, root.size() - 1), 12},
        {"root_under_20_bytes", std::string(12, '\0') + Atom("sean", 1, "", 0, 7), 12},
    };
    for (const auto &c : cases) {
        QTAtomContainer container = FromBytes(c.bytes);
        std::vector<std::pair<int64_t, std::string>> found;
        const int errors = nr_check_document(
            container,
            [](void *context, const NRFinding *f) {
                static_cast<std::vector<std::pair<int64_t, std::string>> *>(context)->emplace_back(f->offset, f->text);
                return 0;
            },
            &found);
        DisposeHandle(container);
        EXPECT_EQ(1, errors) << c.name;
        ASSERT_EQ(1u, found.size()) << c.name;
        EXPECT_EQ(c.offset, found[0].first) << c.name;
        EXPECT_NE(std::string::npos, found[0].second.find("at offset " + std::to_string(c.offset)))
            << c.name << ": " << found[0].second;
    }
}

// ---- the edit lock ----------------------------------------------------------

struct HeldLock {
    NRDocumentLock *p = nullptr;
    ~HeldLock() { nr_unlock_document(p); }
};

// A second holder waits up to its timeout and is refused with the reason;
// once the first lets go, it gets the lock at once.
TEST(EditLock, SecondHolderWaitsForItsTimeout) {
    const std::string path = WriteFile("lock_wait.st", Container({Atom("name", 1, "old")}));
    HeldLock first;
    ASSERT_EQ(0, nr_lock_document(path.c_str(), 0, &first.p, nullptr));
    ASSERT_NE(nullptr, first.p);

    HeldLock second;
    char *reason = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fBsyErr, nr_lock_document(path.c_str(), 200, &second.p, &reason));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_EQ(nullptr, second.p);
    EXPECT_STREQ("another edit held the file for 200 ms", reason);
    std::free(reason);
    reason = nullptr;
    EXPECT_EQ(fBsyErr, nr_lock_document(path.c_str(), 1000, &second.p, &reason));
    EXPECT_STREQ("another edit held the file for 1 second", reason);
    std::free(reason);

    nr_unlock_document(first.p);
    first.p = nullptr;
    EXPECT_EQ(0, nr_lock_document(path.c_str(), 0, &second.p, nullptr));
    EXPECT_NE(nullptr, second.p);
}

// A save renames a new file over the name: the lock on the file that was
// there excludes nobody, so the next holder locks the new one, and that one
// excludes a third.
TEST(EditLock, FollowsTheFileASaveRenamedOverTheName) {
    const std::string path = WriteFile("lock_renamed.st", Container({Atom("name", 1, "old")}));
    const std::string fresh = WriteFile("lock_renamed.new", Container({Atom("name", 1, "new")}));
    HeldLock old_file;
    ASSERT_EQ(0, nr_lock_document(path.c_str(), 0, &old_file.p, nullptr));
    ASSERT_EQ(0, rename(fresh.c_str(), path.c_str()));
    HeldLock new_file;
    EXPECT_EQ(0, nr_lock_document(path.c_str(), 0, &new_file.p, nullptr));
    EXPECT_NE(nullptr, new_file.p);
    HeldLock third;
    EXPECT_EQ(fBsyErr, nr_lock_document(path.c_str(), 0, &third.p, nullptr));
    EXPECT_EQ(nullptr, third.p);
}

// What is no regular file gets no lock and no failure: the load says what
// is wrong with a missing file or a folder, and reads a FIFO as a stream
// (which the lock must not open: its writer would be met by the wrong reader).
TEST(EditLock, NoLockForWhatIsNoRegularFile) {
    const std::string fifo = Fifo("lock.fifo");
    const std::string folder = TempDir() + "/lock_folder";
    mkdir(folder.c_str(), 0755);
    for (const std::string &path : {TempDir() + "/lock_missing.st", folder, fifo, std::string("/dev/null")}) {
        NRDocumentLock *lock = nullptr;
        char *reason = nullptr;
        EXPECT_EQ(0, nr_lock_document(path.c_str(), 100, &lock, &reason)) << path;
        EXPECT_EQ(nullptr, lock) << path;
        EXPECT_EQ(nullptr, reason) << path;
    }
    // Nobody opened the FIFO: a writer that opens it without blocking finds no reader.
    EXPECT_EQ(-1, open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_EQ(ENXIO, errno);
}

// The tool's edit waits while another holds the lock and then goes on;
// readers do not wait for it.
TEST(EditLock, EditWaitsAndReadersDoNot) {
    const std::string path = WriteFile("lock_tool.st", Container({Atom("name", 1, "old")}));
    HeldLock held;
    ASSERT_EQ(0, nr_lock_document(path.c_str(), 0, &held.p, nullptr));
    // The edit runs beside the readers, its standard error in a file of its own.
    const std::string edit_err = TempDir() + "/lock_edit.err";
    const pid_t editor = fork();
    if (editor == 0) {
        const int err = open(edit_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(err, STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        alarm(30);
        execl(TESSIK_BINARY, TESSIK_BINARY, "--set=name=text:new", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(editor, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--get=name", "--as=text", path}, {"--check", path}, {"--json", path}, {path}}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome read = Tessik(args);
        EXPECT_EQ(0, read.status) << args[0] << ": " << read.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << args[0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Container({Atom("name", 1, "old")}), ReadFile(path)) << "the edit did not wait";
    nr_unlock_document(held.p);
    held.p = nullptr;
    int wstatus = 0;
    ASSERT_EQ(editor, waitpid(editor, &wstatus, 0));
    EXPECT_EQ("", ReadFile(edit_err));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(0, WEXITSTATUS(wstatus));
    EXPECT_EQ(Container({Atom("name", 1, "new")}), ReadFile(path));
}

}  // namespace
