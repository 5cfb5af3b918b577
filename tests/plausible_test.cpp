// plausible_test.cpp - the whole check (nr_check_container): bytes that walk
// but are not what a settings file holds, each made from a real file by a
// change of a few bytes and caught at its offset; every real file clean.
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Real sample files live here; RealFiles takes only the names ending in ".qtac" from this folder
// but every name from kExamplesDir.
const std::string kRealDir = std::string(TESSIK_SOURCE_DIR) + "/tests/data/real/";
const std::string kExamplesDir = std::string(TESSIK_SOURCE_DIR) + "/examples/";

// Holds one finding. Its path and text are copied into std::string, so the vector can be read
// after nr_check_container returns.
struct Seen {
    int32_t error;
    int32_t implausible;
    int64_t offset;
    std::string path;
    std::string text;
};

// The callback handed to nr_check_container: context is the std::vector<Seen> given at the call,
// and each finding is appended in the order it is reported. It returns 0 for every finding.
int collect_seen(void *context, const NRFinding *f) {
    static_cast<std::vector<Seen> *>(context)->push_back(
        Seen{f->error, f->implausible, f->offset, f->path, f->text});
    return 0;
}

// Builds a container from raw bytes, checks it with no known family, disposes of it and returns
// the findings in reported order. The caller owns nothing afterwards.
std::vector<Seen> CheckBytes(const std::string &bytes) {
    QTAtomContainer c = FromBytes(bytes);
    std::vector<Seen> seen;
    nr_check_container(c, kNRFamilyUnknown, collect_seen, &seen);
    nr_document_dispose(c);
    return seen;
}

// The offset of the header of the first atom of this type (its type's bytes
// follow the 4-byte size).
int64_t AtomAt(const std::string &bytes, const std::string &type) {
    // This matches the first place the four letters occur anywhere in the bytes. For example,
    // "isiz" found at 40 gives a header at 36, because the 4-byte size comes before the type.
    const size_t at = bytes.find(type);
    EXPECT_NE(std::string::npos, at) << type;
    return static_cast<int64_t>(at) - 4;
}

// Overwrites the four bytes at 'at' with v in big-endian order, the order the tests use for size,
// type, ID and data words.
void Put32(std::string &b, int64_t at, uint32_t v) { b.replace(static_cast<size_t>(at), 4, BE32(v)); }

// A test case: a source file, the edit to make, the path the finding must carry and a phrase its
// text must contain. change returns the offset where the finding is expected.
struct Case {
    const char *name;
    const char *file;
    // Changes the bytes and says where the finding must be.
    std::function<int64_t(std::string &)> change;
    const char *path;
    const char *words;
};

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"container header reserved", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { b[3] = 1; return 3; }, "", "reserved bytes 0-9"},
        {"atom reserved bytes 12-13", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "isiz"); b[a + 13] = 7; return a + 12; },
         "isiz[1]", "reserved bytes 12-13 of its header hold 7"},
        {"atom reserved bytes 16-19", "montemedia_sprite_sample_1.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "imct"); Put32(b, a + 16, 9); return a + 16; },
         "dflt[1]/imct[1]", "reserved bytes 16-19 of its header hold 9"},
        {"unprintable type", "montemedia_sprite_sample_1.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "imct"); Put32(b, a + 4, 0x000102ffu); return a + 4; },
         "dflt[1]/0x000102ff[1]", "unprintable type 00 01 02 ff"},
        {"ID 0", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "soun"); Put32(b, a + 8, 0); return a + 8; },
         "soun[0]", "ID 0, where IDs start at 1"},
        {"negative ID", "montemedia_sprite_sample_2.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "sprt"); Put32(b, a + 8, 0xfffffffeu); return a + 8; },
         "sprt[-2]", "ID -2"},
        {"duplicate type and ID", "montemedia_sprite_sample_1.qtac",
         [](std::string &b) {
             // The second 'sprt' is searched from first+8, past the first header's type bytes. Its
             // ID at +8 is then set to 1, which the expected path sprt[1] shows matches the first
             // one's ID. The finding sits at the second atom's header.
             const int64_t first = AtomAt(b, "sprt");
             const int64_t second = static_cast<int64_t>(b.find("sprt", first + 8)) - 4;
             Put32(b, second + 8, 1);
             return second;
         },
         "sprt[1]", "has the type and ID of its sibling"},
        {"leaf too short", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "sscc"); b.replace(a + 4, 4, "ssir"); return a + 20; },
         "soun[1]/ssir[1]", "2 bytes where input sample rate holds 4"},
        {"leaf too long", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "ssrt"); b.replace(a + 4, 4, "cvbr"); return a + 20; },
         "soun[1]/cvbr[1]", "4 bytes where variable bit rate allowed holds 1"},
        {"not a whole number of items", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "ends"); b.replace(a + 4, 4, "ctyl"); return a + 20; },
         "vide[1]/ctyl[1]", "not a whole number of 4-byte items"},
        {"boolean of 2", "openharmony_movie_export_settings.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "envi"); b[a + 20] = 2; return a + 20; },
         "envi[1]", "a boolean is 0 or 1, not 2"},
        {"enumeration outside its list", "montemedia_sprite_track_properties.qtac",
         [](std::string &b) {
             // The type here is the number 0x67, not four letters, so it is searched for as raw
             // bytes. The value 3 goes at +20, the first data word after the 20-byte header.
             const int64_t a = static_cast<int64_t>(b.find(std::string("\0\0\0\x67", 4))) - 4;
             Put32(b, a + 20, 3);
             return a + 20;
         },
         "0x00000067[1]", "3 is none of the values it may hold (2 or 4)"},
        {"image data shorter than its description says", "montemedia_sprite_sample_1.qtac",
         [](std::string &b) { const int64_t a = AtomAt(b, "imda"); Put32(b, a + 20 + 44, 0x7fffffff); return a + 20; },
         "dflt[1]/imct[1]/imag[1]/imda[1]", "says 2147483647 bytes of image data, but"},
        {"child count that leaves bytes unexplained", "openharmony_movie_export_settings.qtac",
         [](std::string &b) {
             // The root atom starts at offset 12, after the container header, so 12+15 is the low
             // byte of its child count.
             b[12 + 15] = 5;  // the root counts 5 of its 6 children: 'save' is left over
             return AtomAt(b, "save");
         },
         "/", "after the last child of atom 'sean'[1] at offset 12 belong to no atom"},
        {"bytes after the root", "montemedia_sprite_sample_2.qtac",
         [](std::string &b) { const auto end = static_cast<int64_t>(b.size()); b += std::string(3, '\0'); return end; },
         "", "3 bytes at offset"},
    };
    return cases;
}

// The parameter is an index into Cases().
class Implausible : public ::testing::TestWithParam<size_t> {};

TEST_P(Implausible, CaughtAtItsOffsetWithItsPath) {
    const Case &c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    std::string bytes = ReadFile(kRealDir + c.file);
    ASSERT_FALSE(bytes.empty());
    // Mutates bytes in place. The returned offset is where the check must report.
    const int64_t offset = c.change(bytes);
    const std::vector<Seen> seen = CheckBytes(bytes);
    ASSERT_FALSE(seen.empty());
    // Both offset and phrase must match, because an edit can set off more than one finding.
    const auto hit = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) {
        return s.offset == offset && s.text.find(c.words) != std::string::npos;
    });
    ASSERT_NE(seen.end(), hit) << "first finding: " << seen[0].offset << " " << seen[0].text;
    EXPECT_EQ(c.path, hit->path);
    EXPECT_EQ(0, hit->error) << "walkable bytes are a warning, not damage";
    // Every finding for these edited files must be a warning. A nonzero error would mean the bytes
    // were treated as unwalkable.
    for (const Seen &s : seen) EXPECT_EQ(0, s.error) << s.text;
    // Through the tool: a warning without --strict (exit 0), a failure with it.
    const std::string file = WriteFile(std::string("implausible-") + std::to_string(GetParam()) + ".qtac", bytes);
    const ToolRun plain = RunTessik({"--check", file});
    EXPECT_EQ(0, plain.status);
    EXPECT_NE(std::string::npos, plain.out.find(": warning: ")) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find(c.words)) << plain.out;
    EXPECT_EQ(1, RunTessik({"--check", "--strict", file}).status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Implausible, ::testing::Range<size_t>(0, Cases().size()));

// The name.size() > 5 test keeps a bare ".qtac" name, and shorter names, out of the compare.
std::vector<std::string> RealFiles() {
    std::vector<std::string> files;
    for (const std::string &name : Names(kRealDir))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qtac") == 0) files.push_back(kRealDir + name);
    for (const std::string &name : Names(kExamplesDir)) files.push_back(kExamplesDir + name);
    return files;
}

TEST(Plausible, EveryRealFileIsClean) {
    const std::vector<std::string> files = RealFiles();
    // The count is pinned, so a sample file that goes missing or an extra one fails here, not
    // silently.
    ASSERT_EQ(11u, files.size());
    for (const std::string &f : files) {
        const std::vector<Seen> seen = CheckBytes(ReadFile(f));
        // Any finding at all on an unedited file counts as a failure.
        for (const Seen &s : seen) ADD_FAILURE() << f << ": " << s.text;
        const ToolRun run = RunTessik({"--check", "--strict", f});
        EXPECT_EQ(0, run.status) << f << "\n" << run.out;
        // A clean file must give exit 0 and print nothing, even with --strict.
        EXPECT_EQ("", run.out) << f;
    }
}

TEST(Plausible, FindingsComeSortedByOffset) {
    // A duplicate among the root's children is known only when the root
    // is left, after the findings inside the children that follow it.
    std::string b = ReadFile(kRealDir + "openharmony_movie_export_settings.qtac");
    const int64_t isiz = AtomAt(b, "isiz");
    const int64_t envi = AtomAt(b, "envi");
    // Sets envi's first data byte to 5, an out-of-range boolean at envi+20.
    b[static_cast<size_t>(envi + 20)] = 5;
    // Renaming isiz to 'vide' gives it the type and ID of a sibling, so the duplicate is reported
    // at isiz's header.
    b.replace(static_cast<size_t>(isiz + 4), 4, "vide");
    // Byte 5 lies in the container header's reserved bytes 0-9, giving the earliest finding.
    b[5] = 1;
    const std::vector<Seen> seen = CheckBytes(b);
    // Exactly three findings are expected, and their order must be by offset (5, then isiz, then
    // envi+20) even though the duplicate is found last.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(5, seen[0].offset);
    EXPECT_EQ(isiz, seen[1].offset);
    EXPECT_EQ(envi + 20, seen[2].offset);
    // The tool's lines follow the same order.
    const std::string file = WriteFile("sorted.qtac", b);
    const ToolRun run = RunTessik({"--check", file});
    EXPECT_EQ(0, run.status);
    // Finding the three phrases in the printed output checks that the tool prints them in the same
    // order as the findings.
    const size_t header = run.out.find("reserved bytes 0-9");
    const size_t twin = run.out.find("type and ID of its sibling");
    const size_t boolean = run.out.find("a boolean is 0 or 1, not 5");
    ASSERT_NE(std::string::npos, boolean) << run.out;
    EXPECT_LT(header, twin);
    EXPECT_LT(twin, boolean);
}

}  // namespace
