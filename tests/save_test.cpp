// Saving over a settings file: whatever step fails, the old file stays byte
// for byte, no temporary file is left beside it and the report names the
// step that failed, by the names of a plain save's calls. Only a regular file is replaced (or created), by a caller
// that may write it; a link is followed; the new file is private from its
// first byte and keeps the old one's permissions, attributes, owner and
// group. Cases that need an unprivileged user fork and become `nobody`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

std::set<std::string> Entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

std::string NewDir(const std::string &name) {
    const std::string dir = TempDir() + "/" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

QTAtomContainer SmallContainer() {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTInsertChild(c, 0, 0x6e616d65 /* name */, 1, 1, 5, "fresh", nullptr);
    return c;
}

// The temporaries beside a target (what a save names while it writes).
std::set<std::string> Temporaries(const std::string &dir) {
    std::set<std::string> t;
    for (const std::string &n : Entries(dir))
        if (n.size() > 7 && n.compare(n.size() - 7, 7, ".saving") == 0) t.insert(n);
    return t;
}

// Fails the first call of one name with a given status; with `named`, also
// refuses the unnamed temporary, so that the save uses a named one. `seen`
// runs at every call (to look at the world between two calls).
struct Injection {
    const char *call;
    OSErr err;
    bool named = false;
    std::function<void(const std::string &)> seen = {};
};

OSErr FailNamedCall(const char *call, void *refcon) {
    auto *inj = static_cast<Injection *>(refcon);
    if (inj->seen) inj->seen(call);
    if (inj->named && std::strcmp(call, "FSpCreateReplacement/unnamed") == 0) return ioErr;
    if (inj->call != nullptr && std::strcmp(call, inj->call) == 0) {
        inj->call = nullptr;
        return inj->err;
    }
    return noErr;
}

// Saves with the hook in place; the status and what was printed at level 2.
struct Saved {
    int status;
    std::string out;
};

Saved SaveWith(QTAtomContainer c, const std::string &path, Injection *inj, int level = 2) {
    TBSetFileCallHook(FailNamedCall, inj);
    Verbosity v(level);
    int status = 0;
    const std::string out = CaptureStdout([&] { status = nr_atom_container_to_file(c, path.c_str()); });
    TBSetFileCallHook(nullptr, nullptr);
    return {status, out};
}

Saved Save(QTAtomContainer c, const std::string &path, bool named = false) {
    Injection inj{nullptr, noErr, named};
    return SaveWith(c, path, &inj);
}

// Location lines carry the line of the check; tests compare everything else.
std::string Unlined(const std::string &out) {
    return std::regex_replace(out, std::regex(R"(\.cpp: \d+\))"), ".cpp: N)");
}

const char *Kind(bool named) { return named ? "named temporary" : "unnamed temporary"; }

// The failing call the hook is asked under, and the step the save names:
// one of a plain save's (create, open, write, close), the file layer's
// replacement asking the hook under the first two.
struct SaveFailure {
    const char *call;
    const char *reported;
    OSErr err;
};

class SaveFails : public testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFails, OldFileStaysAndNothingIsLeftBehind) {
    const SaveFailure &f = GetParam();
    const std::string old_bytes = "the user's old settings, which must survive";
    QTAtomContainer c = SmallContainer();
    // Over an existing file and where there was none, with either kind of
    // temporary, at levels 2 and 3.
    for (const int level : {2, 3}) {
        for (const bool named : {false, true}) {
            for (const bool existing : {true, false}) {
                SCOPED_TRACE(std::string(existing ? "existing file, " : "new file, ") + Kind(named) + ", level " +
                             std::to_string(level));
                const std::string dir = NewDir(std::string(f.call) + (existing ? "-existing" : "-new") +
                                               (named ? "-named" : "") + "-" + std::to_string(level));
                const std::string path = dir + "/prefs.st";
                if (existing) WriteFile(path.substr(TempDir().size() + 1), old_bytes);
                const std::set<std::string> before = Entries(dir);

                Injection inj{f.call, f.err, named};
                const Saved s = SaveWith(c, path, &inj, level);
                EXPECT_EQ(nullptr, inj.call) << "the call was never made";
                EXPECT_EQ(f.err, s.status);
                EXPECT_EQ((level == 3 ? std::string("### (src/pellorkit/settings_file.cpp: N)\n") : std::string()) +
                              "### error: " + f.reported + "\n",
                          Unlined(s.out));
                EXPECT_EQ(before, Entries(dir));
                if (existing) {
                    EXPECT_EQ(old_bytes, ReadFile(path));
                }
            }
        }
    }
    QTDisposeAtomContainer(c);
}

INSTANTIATE_TEST_SUITE_P(EachStep, SaveFails,
                         testing::Values(SaveFailure{"NativePathNameToFSSpec", "NativePathNameToFSSpec", ioErr},
                                         SaveFailure{"FSpCreate", "FSpCreate", permErr},
                                         SaveFailure{"FSpOpenDF", "FSpOpenDF", tmfoErr},
                                         SaveFailure{"FSWrite", "FSWrite", dskFulErr},
                                         SaveFailure{"FSFlushFork", "FSClose", ioErr},
                                         SaveFailure{"FSCloseReplacing", "FSClose", ioErr}),
                         [](const testing::TestParamInfo<SaveFailure> &info) { return std::string(info.param.call); });

// The hook is asked "FSpCreate" before the new file exists and "FSpOpenDF"
// once it does (a named temporary shows it), then the write and the close
// follow.
TEST(Save, ReplacementAsksTheHookAtItsCreateAndItsOpen) {
    QTAtomContainer c = SmallContainer();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const std::string dir = NewDir(std::string("steps-") + (named ? "named" : "unnamed"));
        const std::string path = WriteFile(dir.substr(TempDir().size() + 1) + "/prefs.st", "old");
        std::vector<std::string> steps;
        std::vector<size_t> temporaries;
        Injection inj{nullptr, noErr, named, [&](const std::string &call) {
                          if (call != "FSpCreate" && call != "FSpOpenDF" && call != "FSWrite") return;
                          steps.push_back(call);
                          temporaries.push_back(Temporaries(dir).size());
                      }};
        const Saved s = SaveWith(c, path, &inj);
        EXPECT_EQ(0, s.status);
        EXPECT_EQ("", s.out);
        EXPECT_EQ((std::vector<std::string>{"FSpCreate", "FSpOpenDF", "FSWrite"}), steps);
        EXPECT_EQ((std::vector<size_t>{0, named ? 1u : 0u, named ? 1u : 0u}), temporaries);
        EXPECT_EQ(Bytes(c), ReadFile(path));
        EXPECT_EQ(std::set<std::string>{"prefs.st"}, Entries(dir));
    }
    QTDisposeAtomContainer(c);
}

int WriteFresh(void *, const NRWriter *out) { return out->write(out->context, "fresh", 5); }

// A failure that no system call gave (here one the hook injects) is worded
// from its status, never from the errno an earlier failed call left: a path
// through a file (ENOTDIR) once made a failed write say "Not a directory".
TEST(Save, FailureWordsAreNeverAnEarlierCallsErrno) {
    const struct {
        const char *call;
        OSErr err;
        const char *words;
    } cases[] = {
        {"FSWrite", ioErr, "Input/output error"},
        {"FSWrite", permErr, "Permission denied"},
        {"FSpOpenDF", ioErr, "Input/output error"},
    };
    const std::string dir = NewDir("stale-errno");
    const std::string through_a_file = WriteFile("stale-errno/file", "x") + "/no-such.st";
    for (const auto &c : cases) {
        // An earlier call fails with ENOTDIR behind its status.
        QTAtomContainer missing = nullptr;
        char *why = nullptr;
        ASSERT_NE(0, nr_load_document(through_a_file.c_str(), &missing, nullptr, &why));
        EXPECT_STREQ("No such file or directory", why) << c.call;
        std::free(why);
        why = nullptr;
        Injection inj{c.call, c.err};
        TBSetFileCallHook(FailNamedCall, &inj);
        const int status = nr_save_file((dir + "/out.txt").c_str(), 0, 0, WriteFresh, nullptr, &why);
        TBSetFileCallHook(nullptr, nullptr);
        EXPECT_EQ(c.err, status) << c.call;
        EXPECT_STREQ(c.words, why) << c.call;
        std::free(why);
    }
}

// A failed write abandons the replacement through FSClose; when that close
// fails too, the temporary still goes.
TEST(Save, AbandonedReplacementGoesEvenWhenItsCloseFails) {
    QTAtomContainer c = SmallContainer();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const std::string dir = NewDir(std::string("close-fails-") + (named ? "named" : "unnamed"));
        const std::string path = WriteFile(dir.substr(TempDir().size() + 1) + "/prefs.st", "old");
        int closes = 0;
        Injection inj{"FSWrite", dskFulErr, named, [&](const std::string &call) { closes += call == "FSClose"; }};
        TBSetFileCallHook(
            [](const char *call, void *refcon) -> OSErr {
                const OSErr err = FailNamedCall(call, refcon);
                return std::strcmp(call, "FSClose") == 0 ? static_cast<OSErr>(ioErr) : err;
            },
            &inj);
        Verbosity v(2);
        int status = 0;
        const std::string out = CaptureStdout([&] { status = nr_atom_container_to_file(c, path.c_str()); });
        TBSetFileCallHook(nullptr, nullptr);
        EXPECT_EQ(dskFulErr, status);
        EXPECT_EQ("### error: FSWrite\n", out);
        EXPECT_EQ(1, closes);
        EXPECT_EQ("old", ReadFile(path));
        EXPECT_EQ(std::set<std::string>{"prefs.st"}, Entries(dir));
    }
    QTDisposeAtomContainer(c);
}

// What stands at the path is no regular file: refused and left alone, with
// nothing created beside it.
struct NodeCase {
    const char *name;
    // Makes the node at path; "" when it can, else why it cannot.
    std::function<std::string(const std::string &path)> make;
};

void PrintTo(const NodeCase &c, std::ostream *os) { *os << c.name; }

class SaveRefusesNode : public testing::TestWithParam<NodeCase> {};

TEST_P(SaveRefusesNode, LeavesItAlone) {
    const NodeCase &n = GetParam();
    const std::string dir = NewDir(std::string("node-") + n.name);
    const std::string target = dir + "/prefs.st";
    const std::string why = n.make(target);
    if (!why.empty()) GTEST_SKIP() << why;
    struct stat before;
    ASSERT_EQ(0, lstat(target.c_str(), &before));
    const std::set<std::string> entries = Entries(dir);
    QTAtomContainer c = SmallContainer();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const Saved s = Save(c, target, named);
        EXPECT_EQ(notAFileErr, s.status);
        EXPECT_EQ("### error: FSpCreate\n", s.out);
        struct stat after;
        ASSERT_EQ(0, lstat(target.c_str(), &after));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_rdev, after.st_rdev);
        EXPECT_EQ(entries, Entries(dir));
    }
    QTDisposeAtomContainer(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveRefusesNode,
    testing::Values(
        NodeCase{"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0 ? "" : std::string("mkfifo failed"); }},
        NodeCase{"socket",
                 [](const std::string &p) {
                     sockaddr_un a{};
                     a.sun_family = AF_UNIX;
                     if (p.size() >= sizeof a.sun_path) return std::string("path too long for a socket");
                     std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
                     const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                     const int rc = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
                     close(s);
                     return rc == 0 ? std::string() : std::string("bind failed");
                 }},
        NodeCase{"character_device",
                 [](const std::string &p) {
                     // A node of its own (the one /dev/null is), never /dev/null itself.
                     return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                                ? std::string()
                                : std::string("this user cannot make device nodes (mknod needs root)");
                 }},
        NodeCase{"folder",
                 [](const std::string &p) {
                     mkdir(p.c_str(), 0755);
                     WriteFile(p.substr(TempDir().size() + 1) + "/inside", "kept");
                     return std::string();
                 }},
        // A link is followed: to a FIFO, the FIFO is refused and the link stays.
        NodeCase{"link_to_a_fifo",
                 [](const std::string &p) {
                     const std::string fifo = p + ".fifo";
                     if (mkfifo(fifo.c_str(), 0666) != 0) return std::string("mkfifo failed");
                     return symlink(fifo.c_str(), p.c_str()) == 0 ? std::string() : std::string("symlink failed");
                 }}),
    [](const testing::TestParamInfo<NodeCase> &info) { return std::string(info.param.name); });

TEST(Save, NoContainerLeavesTheOldFile) {
    const std::string dir = NewDir("no-container");
    const std::string path = WriteFile("no-container/prefs.st", "old");
    Verbosity v(2);
    int status = 0;
    const std::string out = CaptureStdout([&] { status = nr_atom_container_to_file(nullptr, path.c_str()); });
    EXPECT_EQ(nilHandleErr, status);
    EXPECT_EQ("### error: GetHandleSize\n", out);
    EXPECT_EQ("old", ReadFile(path));
    EXPECT_EQ(std::set<std::string>{"prefs.st"}, Entries(dir));
}

TEST(Save, NewFileCarriesCreatorAndTypeWhateverTheOldOneHad) {
    const std::string dir = NewDir("codes");
    FSSpec old_spec;
    const std::string path = dir + "/prefs.st";
    ASSERT_EQ(fnfErr, NativePathNameToFSSpec(path.c_str(), &old_spec, 0));
    ASSERT_EQ(noErr, FSpCreate(&old_spec, 0x61626364 /* abcd */, 0x54455854 /* TEXT */, smSystemScript));
    const bool have_xattrs = getxattr(path.c_str(), "user.com.apple.FinderInfo", nullptr, 0) >= 0;

    QTAtomContainer c = SmallContainer();
    ASSERT_EQ(0, nr_atom_container_to_file(c, path.c_str()));
    EXPECT_EQ(Bytes(c), ReadFile(path));
    QTDisposeAtomContainer(c);
    EXPECT_EQ(std::set<std::string>{"prefs.st"}, Entries(dir));
    if (!have_xattrs) {
        // Without extended attributes the codes are not kept, and that is no error.
        std::printf("note: no user extended attributes on this file system; "
                    "checking only that the save succeeds\n");
        return;
    }
    FSSpec spec;
    ASSERT_EQ(noErr, NativePathNameToFSSpec(path.c_str(), &spec, 0));
    FInfo info{};
    ASSERT_EQ(noErr, FSpGetFInfo(&spec, &info));
    EXPECT_EQ(static_cast<OSType>(kSettingsCreator), info.fdCreator);
    EXPECT_EQ(static_cast<OSType>(kSettingsFileType), info.fdType);
    EXPECT_EQ(std::set<std::string>{"prefs.st"}, Entries(dir));
}

// A name near the longest a folder entry allows still leaves room for the
// temporary file beside it.
TEST(Save, LongestFileNamesCanBeReplaced) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const std::string dir = NewDir(std::string("long-names-") + (named ? "named" : "unnamed"));
        for (const size_t len : {200u, 240u, 255u}) {
            const std::string path = dir + "/" + std::string(len - 3, 'n') + ".st";
            WriteFile(path.substr(TempDir().size() + 1), "old");
            QTAtomContainer c = SmallContainer();
            EXPECT_EQ(0, Save(c, path, named).status) << len;
            EXPECT_EQ(Bytes(c), ReadFile(path)) << len;
            QTDisposeAtomContainer(c);
        }
        EXPECT_EQ(3u, Entries(dir).size());
    }
}

// Through a symbolic link the file it names is replaced and the link stays,
// also when that file does not exist yet (through a chain of links too).
TEST(Save, ThroughALinkReplacesTheFileItNames) {
    struct LinkCase {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // name -> what it points to
        bool real_exists;
    };
    const LinkCase cases[] = {
        {"to_a_file", {{"link.st", "real.st"}}, true},
        {"dangling", {{"link.st", "real.st"}}, false},
        {"dangling_absolute", {{"link.st", "@/real.st"}}, false},
        {"dangling_chain", {{"link.st", "middle.st"}, {"middle.st", "real.st"}}, false},
        {"dangling_into_a_subfolder", {{"link.st", "sub/real.st"}}, false},
    };
    for (const LinkCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        const std::string dir = NewDir(std::string("linked-") + lc.name);
        mkdir((dir + "/sub").c_str(), 0755);
        std::set<std::string> expected{"sub"};
        for (const auto &[name, to] : lc.links) {
            const std::string dest = to[0] == '@' ? dir + to.substr(1) : to;
            ASSERT_EQ(0, symlink(dest.c_str(), (dir + "/" + name).c_str()));
            expected.insert(name);
        }
        const std::string real = dir + "/" + (std::string(lc.name) == "dangling_into_a_subfolder" ? "sub/real.st" : "real.st");
        if (lc.real_exists) WriteFile(real.substr(TempDir().size() + 1), "old");
        if (real.find("/sub/") == std::string::npos) expected.insert("real.st");
        QTAtomContainer c = SmallContainer();
        const Saved s = Save(c, dir + "/link.st");
        EXPECT_EQ(0, s.status);
        EXPECT_EQ("", s.out);
        EXPECT_EQ(Bytes(c), ReadFile(real));
        QTDisposeAtomContainer(c);
        for (const auto &[name, to] : lc.links) {
            struct stat st;
            ASSERT_EQ(0, lstat((dir + "/" + name).c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        }
        EXPECT_EQ(expected, Entries(dir));
    }
}

// Links that lead into a missing folder or round in a loop save nothing.
TEST(Save, LinksThatLeadNowhereUsableFailAndCreateNothing) {
    const std::string dir = NewDir("bad-links");
    ASSERT_EQ(0, symlink("no/such/folder/real.st", (dir + "/into-nothing.st").c_str()));
    ASSERT_EQ(0, symlink("loop-b.st", (dir + "/loop-a.st").c_str()));
    ASSERT_EQ(0, symlink("loop-a.st", (dir + "/loop-b.st").c_str()));
    const std::set<std::string> before = Entries(dir);
    QTAtomContainer c = SmallContainer();
    for (const char *name : {"into-nothing.st", "loop-a.st"}) {
        SCOPED_TRACE(name);
        const Saved s = Save(c, dir + "/" + name);
        EXPECT_LT(s.status, 0);
        EXPECT_EQ("### error: NativePathNameToFSSpec\n", s.out);
        EXPECT_EQ(before, Entries(dir));
    }
    QTDisposeAtomContainer(c);
}

// The temporary is private from its first byte: while the data is written
// it has no name at all, or (named) exactly the old file's permissions and
// owner; the result keeps the old file's permissions whatever the umask.
TEST(Save, TemporaryIsPrivateFromItsFirstByte) {
    QTAtomContainer c = SmallContainer();
    const mode_t saved_umask = umask(022);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const std::string dir = NewDir(std::string("private-") + (named ? "named" : "unnamed"));
        const std::string path = WriteFile(dir.substr(TempDir().size() + 1) + "/secret.st", "old");
        ASSERT_EQ(0, chmod(path.c_str(), 0600));
        std::set<std::string> during;
        mode_t temp_mode = 0;
        Injection inj{nullptr, noErr, named, [&](const std::string &call) {
                          if (call != "FSWrite") return;
                          during = Temporaries(dir);
                          struct stat st;
                          if (during.size() == 1 && stat((dir + "/" + *during.begin()).c_str(), &st) == 0)
                              temp_mode = st.st_mode & 07777;
                      }};
        const Saved s = SaveWith(c, path, &inj);
        EXPECT_EQ(0, s.status);
        if (named) {
            ASSERT_EQ(1u, during.size());
            EXPECT_EQ(0600u, temp_mode);
        } else {
            EXPECT_EQ(std::set<std::string>{}, during);
        }
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(std::set<std::string>{"secret.st"}, Entries(dir));
    }
    // A new file gets the usual 0666 less the umask; an old one keeps its
    // mode under any umask.
    umask(027);
    const std::string fresh = NewDir("umask") + "/fresh.st";
    EXPECT_EQ(0, Save(c, fresh).status);
    const std::string shared = WriteFile("umask/shared.st", "old");
    ASSERT_EQ(0, chmod(shared.c_str(), 0664));
    EXPECT_EQ(0, Save(c, shared).status);
    umask(saved_umask);
    struct stat st;
    ASSERT_EQ(0, stat(fresh.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(shared.c_str(), &st));
    EXPECT_EQ(0664u, st.st_mode & 07777);
    QTDisposeAtomContainer(c);
}

// A named temporary that a killed save left behind goes with the next save
// of the same file; one that a living save holds, and others' files, stay.
TEST(Save, NextSaveRemovesWhatAKilledSaveLeft) {
    const std::string dir = NewDir("leftovers");
    const std::string path = WriteFile("leftovers/prefs.st", "old");
    WriteFile("leftovers/.prefs.st.999999-0.saving", "a dead save's bytes");
    WriteFile("leftovers/.prefs.st.1-7.saving", "another dead one");
    WriteFile("leftovers/.prefs.st.1-7.saving.not", "not a temporary");
    WriteFile("leftovers/.prefs.st.x-1.saving", "not a temporary");
    WriteFile("leftovers/.other.st.999999-0.saving", "another file's");
    const std::string held = WriteFile("leftovers/.prefs.st.999998-0.saving", "a living save's");
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    QTAtomContainer c = SmallContainer();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        EXPECT_EQ(0, Save(c, path, named).status);
        EXPECT_EQ(Bytes(c), ReadFile(path));
        EXPECT_EQ((std::set<std::string>{"prefs.st", ".prefs.st.1-7.saving.not", ".prefs.st.x-1.saving",
                                         ".other.st.999999-0.saving", ".prefs.st.999998-0.saving"}),
                  Entries(dir));
    }
    close(fd);
    QTDisposeAtomContainer(c);
}

// Saves killed at random moments leave the old file or the new one, whole;
// the next save leaves no temporary behind.
TEST(Save, KilledSavesLeaveTheOldOrTheNewFileWhole) {
    std::string a(4 << 20, '\0'), b(3 << 20, '\0');
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 13 + 1);
    QTAtomContainer ca = FromBytes(a), cb = FromBytes(b);
    std::mt19937 rng(12345);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        const std::string dir = NewDir(std::string("killed-") + (named ? "named" : "unnamed"));
        const std::string path = WriteFile(dir.substr(TempDir().size() + 1) + "/big.st", a);
        int left_behind = 0;
        for (int cycle = 0; cycle < 25; ++cycle) {
            const pid_t pid = fork();
            if (pid == 0) {
                Injection inj{nullptr, noErr, named};
                TBSetFileCallHook(FailNamedCall, &inj);
                g_verbosity = 0;
                for (int i = 0;; ++i) nr_atom_container_to_file(i % 2 ? ca : cb, path.c_str());
            }
            usleep(std::uniform_int_distribution<int>(1000, 60000)(rng));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            const std::string now = ReadFile(path);
            EXPECT_TRUE(now == a || now == b) << "cycle " << cycle << ": " << now.size() << " bytes";
            left_behind += static_cast<int>(Temporaries(dir).size());
        }
        std::printf("[   INFO   ] %s: %d temporaries left by 25 killed saves\n", Kind(named), left_behind);
        EXPECT_EQ(0, Save(ca, path, named).status);
        EXPECT_EQ(a, ReadFile(path));
        EXPECT_EQ(std::set<std::string>{"big.st"}, Entries(dir));
    }
    QTDisposeAtomContainer(ca);
    QTDisposeAtomContainer(cb);
}

// Saving over one name of a file with several hard links replaces that name
// only: the other names keep the old bytes (the price of a replace in one
// step, documented in the README and the header).
TEST(Save, HardLinksAreSplit) {
    const std::string dir = NewDir("hard-links");
    const std::string path = WriteFile("hard-links/prefs.st", "old");
    ASSERT_EQ(0, link(path.c_str(), (dir + "/other-name.st").c_str()));
    QTAtomContainer c = SmallContainer();
    EXPECT_EQ(0, Save(c, path).status);
    EXPECT_EQ(Bytes(c), ReadFile(path));
    EXPECT_EQ("old", ReadFile(dir + "/other-name.st"));
    QTDisposeAtomContainer(c);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
}

// Extended attributes (user.* and the access ACL) and the owner and group
// stay when root saves someone else's file.
TEST(Save, KeepsAttributesOwnerAndGroup) {
    const std::string dir = NewDir("attributes");
    const std::string path = WriteFile("attributes/prefs.st", "old");
    if (setxattr(path.c_str(), "user.comment", "keep me", 7, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_EQ(0, setxattr(path.c_str(), "user.other", "", 0, 0));
    // An ACL granting nobody read and write: user::rw-, user:65534:rw-,
    // group::r--, mask::rw-, other::---.
    auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
        std::string e(8, '\0');
        std::memcpy(&e[0], &tag, 2);
        std::memcpy(&e[2], &perm, 2);
        std::memcpy(&e[4], &id, 4);
        return e;
    };
    const uint32_t version = 2;
    const std::string acl = std::string(reinterpret_cast<const char *>(&version), 4) + entry(0x01, 6, UINT32_MAX) +
                            entry(0x02, 6, 65534) + entry(0x04, 4, UINT32_MAX) + entry(0x10, 6, UINT32_MAX) +
                            entry(0x20, 0, UINT32_MAX);
    const bool have_acl = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    }
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));

    QTAtomContainer c = SmallContainer();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(Kind(named));
        EXPECT_EQ(0, Save(c, path, named).status);
        EXPECT_EQ(Bytes(c), ReadFile(path));
        char value[32] = {};
        EXPECT_EQ(7, getxattr(path.c_str(), "user.comment", value, sizeof value));
        EXPECT_EQ("keep me", std::string(value, 7));
        EXPECT_EQ(0, getxattr(path.c_str(), "user.other", value, sizeof value));
        if (have_acl) {
            std::string got(256, '\0');
            const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", got.data(), got.size());
            ASSERT_GT(n, 0);
            got.resize(static_cast<size_t>(n));
            EXPECT_EQ(acl, got);
        }
        struct stat after;
        ASSERT_EQ(0, stat(path.c_str(), &after));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(before.st_gid, after.st_gid);
    }
    QTDisposeAtomContainer(c);
    if (!root) GTEST_SKIP() << "not root: the owner and group were the caller's own, so their change was not tried";
}

// ---- as an unprivileged user ----------------------------------------------

// A folder under /tmp that `nobody` can reach, removed at the end.
struct NobodyDir {
    std::string path;
    NobodyDir() {
        char templ[] = "/tmp/tessik-nobody-XXXXXX";
        if (mkdtemp(templ) != nullptr) path = templ;
        chmod(path.c_str(), 0777);
    }
    ~NobodyDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Why the machine cannot run a case as `nobody`, or "".
std::string CannotBecomeNobody() {
    if (geteuid() != 0) return "not root: cannot make another user's files or become nobody";
    if (getpwnam("nobody") == nullptr) return "no user nobody on this machine";
    return "";
}

// Runs fn in a child that has become nobody (uid and gid 65534 or what
// the passwd file says, no other groups); fn's result, or INT32_MIN when the
// child could not drop its privileges.
int AsNobody(const std::function<int()> &fn) {
    const passwd *pw = getpwnam("nobody");
    if (pw == nullptr) return INT32_MIN;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    int fds[2];
    if (pipe(fds) != 0) return INT32_MIN;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int result = INT32_MIN;
        if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() == uid) result = fn();
        if (write(fds[1], &result, sizeof result) != sizeof result) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    int result = INT32_MIN;
    if (read(fds[0], &result, sizeof result) != sizeof result) result = INT32_MIN;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

int SaveSmall(const std::string &path) {
    QTAtomContainer c = SmallContainer();
    g_verbosity = 0;
    const int status = nr_atom_container_to_file(c, path.c_str());
    QTDisposeAtomContainer(c);
    return status;
}

// A file that nobody may not write is not replaced, even in a folder that
// nobody may write: the error a plain write would give, and the file stays.
TEST(SaveAsNobody, FileThatMayNotBeWrittenIsNotReplaced) {
    if (const std::string why = CannotBecomeNobody(); !why.empty()) GTEST_SKIP() << why;
    const NobodyDir d;
    ASSERT_FALSE(d.path.empty());
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
    } const cases[] = {
        {"root_s_0644", 0, 0644},
        {"nobody_s_own_0444", 65534, 0444},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = d.path + "/" + k.name + ".st";
        {
            FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fputs("root's settings", f);
            std::fclose(f);
        }
        ASSERT_EQ(0, chown(path.c_str(), k.owner, k.owner == 0 ? 0 : 65534));
        ASSERT_EQ(0, chmod(path.c_str(), k.mode));
        struct stat before;
        ASSERT_EQ(0, stat(path.c_str(), &before));
        const std::set<std::string> entries = Entries(d.path);
        const int status = AsNobody([&] { return SaveSmall(path); });
        ASSERT_NE(INT32_MIN, status) << "the child could not become nobody";
        EXPECT_EQ(permErr, status);
        EXPECT_EQ("root's settings", ReadFile(path));
        struct stat after;
        ASSERT_EQ(0, stat(path.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(entries, Entries(d.path));
    }
}

// A folder that nobody may not write gets no new file.
TEST(SaveAsNobody, ReadOnlyFolderFailsAtTheCreate) {
    if (const std::string why = CannotBecomeNobody(); !why.empty()) GTEST_SKIP() << why;
    const NobodyDir d;
    ASSERT_FALSE(d.path.empty());
    const std::string sub = d.path + "/read-only";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));  // root's: nobody may only read it
    const int status = AsNobody([&] { return SaveSmall(sub + "/prefs.st"); });
    ASSERT_NE(INT32_MIN, status);
    EXPECT_EQ(permErr, status);
    EXPECT_EQ(std::set<std::string>{}, Entries(sub));
}

// A file that nobody may write is replaced and stays nobody's, with its
// mode; one whose group nobody is not in loses its group permissions
// rather than give them to nobody's group.
TEST(SaveAsNobody, WritableFileIsReplacedAndKeepsWhatItMay) {
    if (const std::string why = CannotBecomeNobody(); !why.empty()) GTEST_SKIP() << why;
    const NobodyDir d;
    ASSERT_FALSE(d.path.empty());
    struct Case {
        const char *name;
        gid_t group;
        mode_t mode;
        gid_t group_after;
        mode_t mode_after;
    } const cases[] = {
        {"own_group", 65534, 0640, 65534, 0640},
        {"root_group", 0, 0664, 65534, 0604},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = d.path + "/" + k.name + ".st";
        {
            FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fputs("old", f);
            std::fclose(f);
        }
        ASSERT_EQ(0, chown(path.c_str(), 65534, k.group));
        ASSERT_EQ(0, chmod(path.c_str(), k.mode));
        const int status = AsNobody([&] { return SaveSmall(path); });
        ASSERT_NE(INT32_MIN, status);
        EXPECT_EQ(0, status);
        QTAtomContainer c = SmallContainer();
        EXPECT_EQ(Bytes(c), ReadFile(path));
        QTDisposeAtomContainer(c);
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(65534u, st.st_uid);
        EXPECT_EQ(k.group_after, st.st_gid);
        EXPECT_EQ(k.mode_after, st.st_mode & 07777);
    }
    EXPECT_EQ(Temporaries(d.path), std::set<std::string>{});
}

}  // namespace
