// The File Manager's reference numbers: the calls that take one accept only
// a reference that the layer itself opened and has not closed; any other
// number gets rfNumErr and nothing is read, written or closed. Streams
// (pipes, FIFOs, character devices) open for reading and say so. Reads at
// 64-bit offsets and the 64-bit length. A replacement that fails names the
// step of a plain save it failed at.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int16_t OpenForReading(const std::string &path) {
    FSSpec spec;
    if (NativePathNameToFSSpec(path.c_str(), &spec, 0) != noErr) return -1;
    int16_t ref = -1;
    return FSpOpenDF(&spec, fsRdPerm, &ref) == noErr ? ref : -1;
}

// Every call that takes a reference, on one number; the number of those that
// answered rfNumErr.
int RefusedCalls(int16_t ref) {
    int refused = 0;
    char buf[4] = {};
    int32_t count = sizeof buf;
    refused += FSRead(ref, &count, buf) == rfNumErr && count == 0;
    count = 1;
    refused += FSWrite(ref, &count, "x") == rfNumErr && count == 0;
    int32_t eof = 7;
    refused += GetEOF(ref, &eof) == rfNumErr && eof == 0;
    int64_t eof64 = 7;
    refused += GetEOF64(ref, &eof64) == rfNumErr && eof64 == 0;
    count = sizeof buf;
    refused += FSReadAt(ref, 0, &count, buf) == rfNumErr && count == 0;
    refused += SetFPos(ref, fsFromStart, 0) == rfNumErr;
    refused += FSFlushFork(ref) == rfNumErr;
    Boolean stream = 1;
    refused += FSIsStream(ref, &stream) == rfNumErr && stream == 0;
    refused += FSCloseReplacing(ref) == rfNumErr;
    refused += FSClose(ref) == rfNumErr;
    return refused;
}

constexpr int kCalls = 10;

TEST(FileRefs, ForeignNumbersAreRefusedAndLeftOpen) {
    // Standard input, output and error, and a descriptor opened elsewhere.
    const int other = open(WriteFile("other.txt", "not yours").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    for (const int fd : {0, 1, 2, other}) {
        SCOPED_TRACE(fd);
        const bool was_open = IsOpen(fd);
        EXPECT_EQ(kCalls, RefusedCalls(static_cast<int16_t>(fd)));
        EXPECT_EQ(was_open, IsOpen(fd));
    }
    char c = 0;
    EXPECT_EQ(1, pread(other, &c, 1, 0));  // still at its place, still open
    close(other);
    EXPECT_EQ(kCalls, RefusedCalls(-1));
    EXPECT_EQ(kCalls, RefusedCalls(INT16_MAX));
}

TEST(FileRefs, ClosedReferenceIsStale) {
    const std::string path = WriteFile("refs.txt", "abcd");
    const int16_t ref = OpenForReading(path);
    ASSERT_GE(ref, 0);
    char buf[4] = {};
    int32_t count = 4;
    ASSERT_EQ(noErr, FSRead(ref, &count, buf));
    ASSERT_EQ(noErr, FSClose(ref));
    EXPECT_EQ(kCalls, RefusedCalls(ref));
}

// A reference whose descriptor was closed behind the layer's back and then
// reused for another file is foreign: the other file is not touched.
TEST(FileRefs, NumberReusedForAnotherFileIsForeign) {
    const int16_t ref = OpenForReading(WriteFile("first.txt", "first"));
    ASSERT_GE(ref, 0);
    close(ref);
    const int reused = open(WriteFile("second.txt", "second").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(ref, reused);
    EXPECT_EQ(kCalls, RefusedCalls(ref));
    EXPECT_TRUE(IsOpen(reused));
    close(reused);
}

TEST(FileRefs, StreamsOpenForReadingOnly) {
    const int16_t file = OpenForReading(WriteFile("plain.txt", "abc"));
    ASSERT_GE(file, 0);
    Boolean stream = 1;
    EXPECT_EQ(noErr, FSIsStream(file, &stream));
    EXPECT_EQ(0, stream);
    int32_t eof = 0;
    EXPECT_EQ(noErr, GetEOF(file, &eof));
    EXPECT_EQ(3, eof);
    EXPECT_EQ(paramErr, FSCloseReplacing(file));  // no replacement: left open
    EXPECT_EQ(noErr, FSClose(file));

    const int16_t zero = OpenForReading("/dev/zero");
    ASSERT_GE(zero, 0);
    EXPECT_EQ(noErr, FSIsStream(zero, &stream));
    EXPECT_EQ(1, stream);
    EXPECT_EQ(paramErr, GetEOF(zero, &eof));  // known only at its end
    char buf[8];
    std::memset(buf, 1, sizeof buf);
    int32_t count = sizeof buf;
    EXPECT_EQ(noErr, FSRead(zero, &count, buf));
    EXPECT_EQ(std::string(8, '\0'), std::string(buf, 8));
    EXPECT_EQ(noErr, FSClose(zero));

    // Not for writing, and a folder is no data fork.
    FSSpec spec;
    ASSERT_EQ(noErr, NativePathNameToFSSpec("/dev/null", &spec, 0));
    int16_t ref = 5;
    EXPECT_EQ(paramErr, FSpOpenDF(&spec, fsWrPerm, &ref));
    EXPECT_EQ(-1, ref);
    ASSERT_EQ(noErr, NativePathNameToFSSpec(TempDir().c_str(), &spec, 0));
    EXPECT_EQ(notAFileErr, FSpOpenDF(&spec, fsRdPerm, &ref));
    EXPECT_EQ(-1, ref);
}

// Reads at an offset: the bytes there, as many as lie there, and the file's
// position left where it was.
TEST(FileRefs, ReadAtAnOffset) {
    const int16_t ref = OpenForReading(WriteFile("at.txt", "0123456789"));
    ASSERT_GE(ref, 0);
    struct Case {
        int64_t offset;
        int32_t count;
        OSErr status;
        std::string read;  // what *count and the buffer tell
    };
    const Case cases[] = {
        {0, 4, noErr, "0123"},
        {6, 4, noErr, "6789"},
        {8, 4, eofErr, "89"},
        {10, 1, eofErr, ""},
        {1000, 1, eofErr, ""},
        {3, 0, noErr, ""},
        {-1, 1, paramErr, "?"},
        {INT64_MAX, 2, paramErr, "?"},
        {0, -1, paramErr, "?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        char buf[8];
        std::memset(buf, '?', sizeof buf);
        int32_t count = c.count;
        EXPECT_EQ(c.status, FSReadAt(ref, c.offset, &count, buf));
        if (c.status == paramErr) {
            EXPECT_EQ("?", std::string(buf, 1));  // nothing read
        } else {
            EXPECT_EQ(c.read, std::string(buf, static_cast<size_t>(count)));
        }
    }
    char buf[3] = {};
    int32_t count = 3;
    EXPECT_EQ(noErr, FSRead(ref, &count, buf));
    EXPECT_EQ("012", std::string(buf, 3));  // the reads at offsets moved nothing
    int64_t eof = 0;
    EXPECT_EQ(noErr, GetEOF64(ref, &eof));
    EXPECT_EQ(10, eof);

    // A hook's refusal reads nothing.
    TBSetFileCallHook([](const char *call, void *) -> OSErr { return std::strcmp(call, "FSReadAt") == 0 ? ioErr : noErr; },
                      nullptr);
    count = 3;
    std::memset(buf, '?', sizeof buf);
    EXPECT_EQ(ioErr, FSReadAt(ref, 0, &count, buf));
    EXPECT_EQ(0, count);
    EXPECT_EQ('?', buf[0]);
    TBSetFileCallHook(nullptr, nullptr);
    EXPECT_EQ(noErr, FSClose(ref));

    // A stream cannot be read at an offset, nor measured.
    const int16_t zero = OpenForReading("/dev/zero");
    ASSERT_GE(zero, 0);
    count = 3;
    EXPECT_EQ(paramErr, FSReadAt(zero, 0, &count, buf));
    EXPECT_EQ(0, count);
    EXPECT_EQ(paramErr, GetEOF64(zero, &eof));
    EXPECT_EQ(0, eof);
    EXPECT_EQ(noErr, FSClose(zero));
}

// Past 4 GiB, where 32-bit offsets and lengths end.
TEST(FileRefs, ReadAtPastFourGiB) {
    const std::string path = WriteFile("far.bin", "");
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int64_t far = (int64_t{1} << 32) + 5;
    const bool written = pwrite(fd, "far", 3, static_cast<off_t>(far)) == 3;
    close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file here";
    const int16_t ref = OpenForReading(path);
    ASSERT_GE(ref, 0);
    int64_t eof = 0;
    EXPECT_EQ(noErr, GetEOF64(ref, &eof));
    EXPECT_EQ(far + 3, eof);
    int32_t eof32 = 0;
    EXPECT_EQ(fileTooBigErr, GetEOF(ref, &eof32));
    char buf[4] = {};
    int32_t count = 4;
    EXPECT_EQ(eofErr, FSReadAt(ref, far, &count, buf));
    EXPECT_EQ("far", std::string(buf, static_cast<size_t>(count)));
    EXPECT_EQ(noErr, FSClose(ref));
    unlink(path.c_str());
}

// A FIFO opens once a writer has come; its writer gone, it reads to its end.
TEST(FileRefs, FifoWaitsForItsWriter) {
    const std::string fifo = TempDir() + "/refs.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        const int fd = open(fifo.c_str(), O_WRONLY);
        usleep(200000);  // the reader waits meanwhile
        if (fd < 0 || write(fd, "late", 4) != 4) _exit(1);
        _exit(0);
    }
    alarm(30);  // should the writer never come, fail rather than hang
    const int16_t ref = OpenForReading(fifo);
    alarm(0);
    ASSERT_GE(ref, 0);
    char buf[8] = {};
    int32_t count = sizeof buf;
    EXPECT_EQ(eofErr, FSRead(ref, &count, buf));
    EXPECT_EQ(4, count);
    EXPECT_EQ("late", std::string(buf, 4));
    EXPECT_EQ(noErr, FSClose(ref));
    waitpid(pid, nullptr, 0);
}

// A replacement that fails names the step of a plain save it belongs to
// (making the file, or opening it), hands out no reference, leaves the
// target as it was and nothing beside it.
TEST(Replacement, FailureNamesItsStep) {
    struct Case {
        const char *name;
        bool folder_at_target;
        const char *inject;  // the hook's call to fail, or nullptr
        OSErr err;
        const char *step;
    } const cases[] = {
        {"folder_at_target", true, nullptr, notAFileErr, "FSpCreate"},
        {"create_fails", false, "FSpCreate", permErr, "FSpCreate"},
        {"open_fails", false, "FSpOpenDF", tmfoErr, "FSpOpenDF"},
        {"open_fails_named", false, "FSpOpenDF", tmfoErr, "FSpOpenDF"},
    };
    struct Injection {
        const char *call;
        OSErr err;
        bool named;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = TempDir() + "/replace-" + c.name;
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        const std::string path = dir + "/prefs.st";
        if (c.folder_at_target) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        } else {
            WriteFile(path.substr(TempDir().size() + 1), "old");
        }
        FSSpec spec;
        ASSERT_EQ(noErr, NativePathNameToFSSpec(path.c_str(), &spec, 0));
        Injection inj{c.inject, c.err, std::strstr(c.name, "named") != nullptr};
        TBSetFileCallHook(
            [](const char *call, void *refcon) -> OSErr {
                const auto *i = static_cast<const Injection *>(refcon);
                if (i->named && std::strcmp(call, "FSpCreateReplacement/unnamed") == 0) return ioErr;
                return i->call != nullptr && std::strcmp(call, i->call) == 0 ? i->err : static_cast<OSErr>(noErr);
            },
            &inj);
        int16_t ref = 5;
        const char *step = "none";
        const OSErr err = FSpCreateReplacementStep(&spec, 0x61626364, 0x54455854, &ref, &step);
        TBSetFileCallHook(nullptr, nullptr);
        EXPECT_EQ(c.err, err);
        EXPECT_STREQ(c.step, step);
        EXPECT_EQ(-1, ref);
        DIR *d = opendir(dir.c_str());
        ASSERT_NE(nullptr, d);
        std::vector<std::string> names;
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
        EXPECT_EQ(std::vector<std::string>{"prefs.st"}, names);
        if (!c.folder_at_target) {
            EXPECT_EQ("old", ReadFile(path));
        }
    }
    // After success the step is NULL; closing the reference abandons it.
    const std::string path = WriteFile("replace-ok.st", "old");
    FSSpec spec;
    ASSERT_EQ(noErr, NativePathNameToFSSpec(path.c_str(), &spec, 0));
    int16_t ref = -1;
    const char *step = "none";
    ASSERT_EQ(noErr, FSpCreateReplacementStep(&spec, 0x61626364, 0x54455854, &ref, &step));
    EXPECT_EQ(nullptr, step);
    EXPECT_GE(ref, 0);
    EXPECT_EQ(noErr, FSClose(ref));
    EXPECT_EQ("old", ReadFile(path));
}

}  // namespace
