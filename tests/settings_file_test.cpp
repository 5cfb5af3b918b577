// Loading settings files into containers and saving them back.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "test_support.h"

using namespace testsupport;

namespace {

// The container starts as a non-null value (1), so the expectation below shows the failed load
// sets it back to nullptr.
TEST(Load, MissingFileFailsAtThePathLookup) {
    Verbosity v(3);
    QTAtomContainer c = reinterpret_cast<QTAtomContainer>(1);
    int status = 0;
    const std::string out = CaptureStdout(
        [&] { status = nr_file_to_atom_container((TempDir() + "/nothing.st").c_str(), &c); });
    EXPECT_EQ(fnfErr, status);
    EXPECT_EQ(nullptr, c);
    // At verbosity 3 the error output also carries a line naming the source file, ahead of the
    // line naming the failing call.
    EXPECT_NE(std::string::npos, out.find("### (src/pellorkit/settings_file.cpp: "));
    EXPECT_NE(std::string::npos, out.find("### error: NativePathNameToFSSpec\n"));
}

// Each bad path must give a negative status and a null container, and at verbosity 2 exactly one
// line naming the call that failed.
TEST(Load, BadPathsAndFoldersFailWithTheirCall) {
    struct Case {
        std::string path;
        const char *call;
    };
    // The folder exists, so the path lookup succeeds and the failure comes one step later, when
    // its data fork is opened.
    mkdir((TempDir() + "/folder").c_str(), 0755);
    const Case cases[] = {{"", "NativePathNameToFSSpec"},
                          {TempDir() + "/no/such/folder/x.st", "NativePathNameToFSSpec"},
                          {std::string(5000, 'a'), "NativePathNameToFSSpec"},
                          {TempDir() + "/folder", "FSpOpenDF"}};
    Verbosity v(2);
    for (const Case &c : cases) {
        QTAtomContainer h = nullptr;
        int status = 0;
        const std::string out = CaptureStdout([&] { status = nr_file_to_atom_container(c.path.c_str(), &h); });
        EXPECT_LT(status, 0) << c.path;
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(std::string("### error: ") + c.call + "\n", out) << c.path;
    }
}

// A NULL place for the container is a parameter error: nothing is opened
// or loaded (and so nothing leaks).
TEST(Load, NullPlaceForTheContainerLoadsNothing) {
    const std::string path = WriteFile("null-place.st", Container({Atom("abcd", 5, "data")}));
    int opens = 0;
    // The hook counts each FSpOpenDF through refcon and returns noErr, so calls go on as usual
    // while being counted.
    TBSetFileCallHook(
        [](const char *call, void *refcon) -> OSErr {
            if (std::string(call) == "FSpOpenDF") ++*static_cast<int *>(refcon);
            return noErr;
        },
        &opens);
    Verbosity v(2);
    int status = 0;
    const std::string out = CaptureStdout([&] { status = nr_file_to_atom_container(path.c_str(), nullptr); });
    // The hook is cleared right after the call because refcon points at the local opens, which
    // goes out of scope when this test ends.
    TBSetFileCallHook(nullptr, nullptr);
    EXPECT_EQ(paramErr, status);
    EXPECT_EQ("### error: nr_file_to_atom_container: no place for the container\n", out);
    EXPECT_EQ(0, opens);
}

// Empty, one-byte, well-formed and 70000-byte (over 65535) inputs alike must load byte for byte,
// with the handle size equal to the file size.
TEST(Load, FileBytesBecomeTheContainerAsTheyStand) {
    for (const std::string &bytes :
         {std::string(), std::string("x"), Container({Atom("abcd", 5, "data")}), std::string(70000, '\xff')}) {
        const std::string path = WriteFile("load.st", bytes);
        QTAtomContainer c = nullptr;
        ASSERT_EQ(0, nr_file_to_atom_container(path.c_str(), &c));
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(static_cast<Size>(bytes.size()), GetHandleSize(c));
        EXPECT_EQ(bytes, Bytes(c));
        QTDisposeAtomContainer(c);
    }
}

TEST(Save, RoundTripsAndReplacesAnExistingFile) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom a = 0;
    // The five-byte child "hello" of type 'abcd', id 3 and index 1 gives the container bytes that
    // can be compared after the round trip.
    QTInsertChild(c, 0, 0x61626364, 3, 1, 5, "hello", &a);
    // The old file is longer than the container, so the byte comparison shows the save truncates
    // it rather than leaving its tail.
    const std::string path = WriteFile("saved.st", "old contents that are longer than the new ones......");
    ASSERT_EQ(0, nr_atom_container_to_file(c, path.c_str()));
    EXPECT_EQ(Bytes(c), ReadFile(path));
    QTAtomContainer back = nullptr;
    ASSERT_EQ(0, nr_file_to_atom_container(path.c_str(), &back));
    EXPECT_EQ(Bytes(c), Bytes(back));
    EXPECT_EQ(0, nr_file_exists(path.c_str()));
    QTDisposeAtomContainer(back);

    // A path with no file yet, to show that saving creates the file.
    const std::string fresh = TempDir() + "/fresh.st";
    ASSERT_EQ(0, nr_atom_container_to_file(c, fresh.c_str()));
    EXPECT_EQ(Bytes(c), ReadFile(fresh));
    QTDisposeAtomContainer(c);
}

TEST(FileExists, TellsFilesFromMissingOnes) {
    EXPECT_EQ(0, nr_file_exists(WriteFile("exists.st", "x").c_str()));
    // Only a missing file in an existing folder gives fnfErr; a missing folder or a folder path
    // gives some other negative status.
    EXPECT_EQ(fnfErr, nr_file_exists((TempDir() + "/missing.st").c_str()));
    EXPECT_LT(nr_file_exists((TempDir() + "/none/missing.st").c_str()), 0);
    EXPECT_LT(nr_file_exists(TempDir().c_str()), 0);  // a folder is not a settings file
}

}  // namespace
