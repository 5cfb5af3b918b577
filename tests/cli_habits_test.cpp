// The data modes' command line habits, run through the built tool: '-' for
// the standard streams, strict options with status 2 and a usage, edits
// that make no parents unasked, no output over its input in another form,
// the 0x spelling of types, signed and hex integers, the order of --diff,
// --usage agreeing with the manual page's SYNOPSIS, the wrong kind of file
// (a movie for the settings modes and the other way round), extraction
// with its file names, manifest and --force, and the movie JSON's times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "movie_builder.h"
#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// What one run leaves behind: standard output, standard error (read back from a file after the
// run) and the exit status. Every case compares all three.
struct HabitRun {
    std::string out;
    std::string err;
    int status;
};

// Runs the tool with `in` as its standard input (a file, so that it can
// also stand for a seekable input).
HabitRun RunWithInput(const std::vector<std::string> &args, const std::string &in) {
    // The input goes into a file rather than a pipe, so the tool sees a regular file on its
    // standard input and can seek in it as it would in a named file.
    const std::string in_path = WriteFile("habits-stdin", in);
    // Standard error goes to a file of its own because RunTessik hands back only standard output.
    // It is opened with O_TRUNC, so the file holds this run's errors alone.
    const std::string err_path = TempDir() + "/habits-stderr";
    // The hook sets up the tool's standard descriptors. After each dup2 the original descriptor is
    // closed, since the standard one now keeps the file open. Standard error is redirected first
    // and standard input second; neither step depends on the other.
    const ToolRun run = RunTessik(args, [&] {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        const int input = open(in_path.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        close(input);
    });
    // The error file is read only after RunTessik has returned, when the tool has finished writing
    // to it.
    return HabitRun{run.out, ReadFile(err_path), run.status};
}

// Without a newline, find gives npos and substr keeps the whole string, so a one-line error needs
// no trailing newline. The cases match only this first line, which leaves later lines (such as the
// usage pointer) free to change.
std::string FirstLine(const std::string &s) { return s.substr(0, s.find('\n')); }

// The sample file; `name` is the data of its 'name' atom.
std::string Sample(const std::string &name = "HD") {
    // Three top-level atoms. The first is 'vide' ID 1 holding 'qual' ID 2, whose four bytes 00 00
    // 03 00 read as the big-endian integer 768 that path_as_hex_with_id expects. The second is
    // 'name' ID 1. The third has the type bytes 0,0,0,4 and holds "odd", which path_as_hex reads.
    // In the diff lines the name appears as hex: "HD" as 4844, "SD" as 5344.
    return Container({Parent("vide", 1, {Atom("qual", 2, std::string("\0\0\3\0", 4))}), Atom("name", 1, name),
                      Atom(std::string("\0\0\0\4", 4), 1, "odd")});
}

// "@F" in arguments and texts is the case's input file, "@O" a second one
// with name set to "SD", "@D" the test folder.
std::string Fill(std::string s, const std::string &file, const std::string &other) {
    // The tokens are replaced in the order listed. After each replacement the search resumes just
    // past the inserted value, so a value that itself contains the token is not expanded again.
    // For example, "--diff=@F" becomes "--diff=" followed by the path of the case's own .st file.
    for (const auto &[token, value] :
         {std::pair<std::string, std::string>{"@F", file}, {"@O", other}, {"@D", TempDir()}}) {
        for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
            s.replace(at, token.size(), value);
    }
    return s;
}

// One row of the table: the arguments and texts still hold tokens, which the test body fills with
// the case's own files.
struct HabitCase {
    const char *name;
    std::vector<std::string> args;
    std::string in;        // standard input
    // The exact bytes expected on standard output, or "*" to skip the check.
    std::string out;       // standard output, exactly; "*" for anything
    std::string err;       // standard error's first line ("" for none)
    int status;
    // "" means the input must still equal Sample() byte for byte after the run.
    std::string after;     // the input file's bytes afterwards; "" for unchanged
};

// gtest uses this overload to print the parameter in failure messages. Printing only the name
// keeps those messages short.
void PrintTo(const HabitCase &c, std::ostream *os) { *os << c.name; }

class Habit : public testing::TestWithParam<HabitCase> {};

// Each case writes its own pair of files, named after the case, so no two cases share an input.
TEST_P(Habit, OutErrStatusAndFile) {
    const HabitCase &c = GetParam();
    const std::string file = WriteFile(std::string(c.name) + ".st", Sample());
    const std::string other = WriteFile(std::string(c.name) + ".other.st", Sample("SD"));
    std::vector<std::string> args;
    // Every argument is filled before the run. Expected texts are filled at comparison time with
    // the same paths.
    for (const auto &a : c.args) args.push_back(Fill(a, file, other));
    const HabitRun r = RunWithInput(args, c.in);
    if (c.out != "*") {
        EXPECT_EQ(Fill(c.out, file, other), r.out);
    }
    // An empty expected error requires the first line of standard error to be empty, which holds
    // when nothing was written there.
    EXPECT_EQ(Fill(c.err, file, other), FirstLine(r.err)) << r.err;
    EXPECT_EQ(c.status, r.status);
    // This check runs for every case, including those that write elsewhere or fail. A case that
    // leaves "after" empty thereby asserts that its input was left untouched.
    EXPECT_TRUE((c.after.empty() ? Sample() : c.after) == ReadFile(file)) << "the input changed";
    // Every usage error ends with the way to the summary and the manual.
    if (r.status == 2) {
        // This is checked anywhere in standard error, not just its first line, because the pointer
        // follows the line that names the mistake.
        EXPECT_NE(std::string::npos, r.err.find("Run 'tessik --usage' for every mode, or 'man tessik'")) << r.err;
    }
}

// A second name for Sample, used where the expected output or file is the sample with only its
// name changed.
std::string WithName(const std::string &bytes) { return Sample(bytes); }

// "-" as a file name means standard input, and --output=- means standard output. A --diff that
// finds a difference exits with 1. Standard input can fill only one side of a diff. A JSON
// document may go to /dev/null, but a container save refuses it because it is not a regular file.
// The default report ignores "-" and only hints, with status 0.
INSTANTIATE_TEST_SUITE_P(
    Streams, Habit,
    testing::Values(
        HabitCase{"get_from_stdin", {"--get=name", "--as=text", "-"}, Sample(), "HD\n", "", 0, ""},
        HabitCase{"check_from_stdin", {"--check", "-"}, Sample(), "", "", 0, ""},
        HabitCase{"diff_new_from_stdin", {"--diff=@F", "-"}, WithName("SD"), "~ name: 4844 -> 5344\n", "", 1, ""},
        HabitCase{"diff_old_from_stdin", {"--diff=-", "@F"}, WithName("SD"), "~ name: 5344 -> 4844\n", "", 1, ""},
        HabitCase{"diff_stdin_twice", {"--diff=-", "-"}, Sample(), "",
                  "tessik: --diff=- -: standard input can be only one of OLD and NEW", 2, ""},
        HabitCase{"json_from_empty_stdin", {"--json", "-"}, "", "*",
                  "tessik: -: damaged container, at byte 0: the file holds 0 bytes, fewer than the 12-byte container "
                  "header",
                  1, ""},
        HabitCase{"edit_stdin_to_stdout", {"--set=name=text:SD", "-"}, Sample(), WithName("SD"), "", 0, ""},
        HabitCase{"edit_to_stdout", {"--set=name=text:SD", "--output=-", "@F"}, "", WithName("SD"), "", 0, ""},
        HabitCase{"convert_to_dev_stdout_refused", {"@F", "--output=/dev/null"}, "", "",
                  "tessik: /dev/null: could not save: not a regular file, which a save does not replace", 1, ""},
        HabitCase{"json_to_dev_null", {"--json", "@F", "--output=/dev/null"}, "", "", "", 0, ""},
        HabitCase{"default_run_ignores_dash", {"-"}, Sample(), "*",
                  "tessik: 'tessik --usage' lists every mode and option; 'man tessik' is the manual", 0, ""}),
    [](const testing::TestParamInfo<HabitCase> &info) { return std::string(info.param.name); });

// Options are matched strictly: unknown and mistyped options, and single-dash options such as -j,
// give status 2. An ambiguous prefix lists every candidate. A unique prefix such as --verb=0 is
// accepted, and so is a hex value such as --verbosity=0x3. Values go after '=', never after a
// space. A mode refuses an option it does not take. Only the default report turns a mistype into a
// hint and keeps status 0.
INSTANTIATE_TEST_SUITE_P(
    Strict, Habit,
    testing::Values(
        HabitCase{"mistyped_next_to_json", {"--json", "--jsno", "@F"}, "", "", "tessik: unknown option '--jsno'", 2, ""},
        HabitCase{"short_option", {"--json", "-j", "@F"}, "", "", "tessik: unknown option '-j'", 2, ""},
        HabitCase{"bogus", {"--check", "--bogus", "@F"}, "", "", "tessik: unknown option '--bogus'", 2, ""},
        HabitCase{"extended_name", {"--jsonx", "@F"}, "", "", "tessik: unknown option '--jsonx'", 2, ""},
        HabitCase{"ambiguous", {"--check", "--s", "@F"}, "", "", "tessik: ambiguous option '--s': --set, --strict, --salvage, --summary, --settings-from", 2, ""},
        HabitCase{"json_with_get", {"--json", "--get=name", "@F"}, "", "", "tessik: --json does not go with --get", 2, ""},
        HabitCase{"strict_with_get", {"--get=name", "--strict", "@F"}, "", "", "tessik: --strict does not go with --get", 2, ""},
        HabitCase{"output_with_movie", {"--movie", "--output=x", "@F"}, "", "", "tessik: --output does not go with --movie", 2, ""},
        HabitCase{"value_on_a_flag", {"--check=yes", "@F"}, "", "", "tessik: --check=yes: --check takes no value", 2, ""},
        HabitCase{"second_file", {"--json", "@F", "@O"}, "", "", "tessik: a second file name, '@O': one file at a time", 2, ""},
        HabitCase{"diff_third_file", {"--diff=@O", "@F", "@O"}, "", "",
                  "tessik: a second file name, '@O': --diff=OLD compares with one file, NEW", 2, ""},
        HabitCase{"verbosity_after_space", {"--json", "--verbosity", "3", "@F"}, "", "",
                  "tessik: --verbosity needs a number: --verbosity=N (the value goes after '=', not after a space)", 2, ""},
        HabitCase{"verbosity_not_a_number", {"--json", "--verbosity=x", "@F"}, "", "",
                  "tessik: --verbosity=x: give a number: --verbosity=N", 2, ""},
        HabitCase{"verbosity_joined", {"--verbosity=0x3", "--get=name", "--as=text", "@F"}, "", "HD\n", "", 0, ""},
        HabitCase{"no_file", {"--check"}, "", "", "tessik: name the settings file to work on", 2, ""},
        HabitCase{"as_empty", {"--get=name", "--as=", "@F"}, "", "",
                  "tessik: --as= names no kind: --as=KIND, one of hex, text, raw, int, uint or type", 2, ""},
        HabitCase{"as_bare", {"--get=name", "--as", "@F"}, "", "",
                  "tessik: --as needs a kind: --as=KIND, one of hex, text, raw, int, uint or type (the value goes after "
                  "'=', not after a space)",
                  2, ""},
        HabitCase{"abbreviation_taken", {"--get=name", "--as=text", "--verb=0", "@F"}, "", "HD\n", "", 0, ""},
        HabitCase{"after_double_dash", {"--get=name", "--as=text", "--", "@F"}, "", "HD\n", "", 0, ""},
        HabitCase{"parents_without_set", {"--remove=name", "--parents", "@F"}, "", "",
                  "tessik: --parents goes with --set: --set=PATH=KIND:VALUE --parents", 2, ""},
        HabitCase{"default_run_ignores_mistype", {"--jsno", "@F"}, "", "*",
                  "tessik: unknown option '--jsno'; did you mean --json?", 0, ""}),
    [](const testing::TestParamInfo<HabitCase> &info) { return std::string(info.param.name); });

// Sample() with `atom` appended as the last top-level atom. This is where the --set cases expect a
// newly made atom to land.
std::string Added(const std::string &atom) {
    return Container({Parent("vide", 1, {Atom("qual", 2, std::string("\0\0\3\0", 4))}), Atom("name", 1, "HD"),
                      Atom(std::string("\0\0\0\4", 4), 1, "odd"), atom});
}

// A --set that lacks an intermediate parent is refused with status 1, and the file stays
// unchanged. Only --parents makes the whole chain. "new " with its trailing space is a four-byte
// type. Integers are written big-endian at their width: int16 -0x8000 gives 80 00, int8 -1 gives
// ff, and int8 0x100 is refused because int8 spans -128 to 255. A type, or a path step, may be
// written as 0x and eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Values, Habit,
    testing::Values(
        HabitCase{"missing_parent_refused", {"--set=vide/sptl/dpth/bits=int8:1", "@F"}, "", "",
                  "tessik: @F: --set=vide/sptl/dpth/bits=int8:1: no 'sptl' under 'vide': only the last atom of a path "
                  "is made; give --parents to make 'vide/sptl/dpth' too; nothing was written",
                  1, ""},
        HabitCase{"last_step_made", {"--set=new =int8:1", "@F"}, "", "", "", 0, Added(Atom("new ", 1, "\x01"))},
        HabitCase{"parents_made", {"--set=new /leaf=int8:-1", "--parents", "@F"}, "", "", "", 0,
                  Added(Parent("new ", 1, {Atom("leaf", 1, "\xff")}))},
        HabitCase{"int32_hex", {"--set=name=int32:0x00190000", "@F"}, "", "", "", 0, WithName(std::string("\0\x19\0\0", 4))},
        HabitCase{"int16_signed_hex", {"--set=name=int16:-0x8000", "@F"}, "", "", "", 0, WithName(std::string("\x80\0", 2))},
        HabitCase{"int8_plus", {"--set=name=int8:+7", "@F"}, "", "", "", 0, WithName("\x07")},
        HabitCase{"int8_out_of_range", {"--set=name=int8:0x100", "@F"}, "", "",
                  "tessik: @F: --set=name=int8:0x100: 0x100 does not fit in 8 bits: int8 takes -128 to 255", 1, ""},
        HabitCase{"int32_space", {"--set=name=int32: 5", "@F"}, "", "",
                  "tessik: @F: --set=name=int32: 5: ' 5' is not an integer: give decimal digits or 0x and hex digits, "
                  "with a sign if need be",
                  1, ""},
        HabitCase{"type_as_hex", {"--set=name=type:0x00000004", "@F"}, "", "", "", 0, WithName(std::string("\0\0\0\4", 4))},
        HabitCase{"path_as_hex", {"--get=0x00000004", "--as=text", "@F"}, "", "odd\n", "", 0, ""},
        HabitCase{"path_as_hex_with_id", {"--get=0x76696465[1]/qual", "--as=int", "@F"}, "", "768\n", "", 0, ""},
        HabitCase{"path_hex_too_short", {"--get=0x0004", "@F"}, "", "",
                  "tessik: @F: --get=0x0004: bad path: character 5 ('0'): a type has exactly four bytes; nor is "
                  "'0x0004' a name of an atom here: export video (envi), export sound (enso), DV export as NTSC (dvcv), DV audio locked (lock), DV format (dvcf)", 1, ""}),
    [](const testing::TestParamInfo<HabitCase> &info) { return std::string(info.param.name); });

// A JSON document never overwrites its own container input, with or without an edit. An edit saved
// over its input in the same form is accepted, and the file then holds the edited name.
INSTANTIATE_TEST_SUITE_P(
    OutputIsInput, Habit,
    testing::Values(
        HabitCase{"json_over_its_container", {"--json", "@F", "--output=@F"}, "", "",
                  "tessik: @F: --output names the input, a container; it is not replaced by a JSON document: give "
                  "another --output",
                  1, ""},
        HabitCase{"edit_json_over_its_container", {"--set=name=text:x", "--json", "--output=@F", "@F"}, "", "",
                  "tessik: @F: --output names the input, a container; it is not replaced by a JSON document: give "
                  "another --output",
                  1, ""},
        HabitCase{"edit_in_place_same_form", {"--set=name=text:SD", "--output=@F", "@F"}, "", "", "", 0, WithName("SD")}),
    [](const testing::TestParamInfo<HabitCase> &info) { return std::string(info.param.name); });

// --diff=OLD names the old file and the positional argument the new one, so swapping them reverses
// the arrow of the change line.
INSTANTIATE_TEST_SUITE_P(
    Diff, Habit,
    testing::Values(HabitCase{"old_then_new", {"--diff=@F", "@O"}, "", "~ name: 4844 -> 5344\n", "", 1, ""},
                    HabitCase{"new_then_old", {"--diff=@O", "@F"}, "", "~ name: 5344 -> 4844\n", "", 1, ""}),
    [](const testing::TestParamInfo<HabitCase> &info) { return std::string(info.param.name); });

// ---- the movie side: the wrong kind of file, extraction, times ----------

const std::string kSprite1 = Container({Atom("sprt", 1, "abcd")});
// A second small container, different from kSprite1, so that neighbouring samples of a movie
// differ.
const std::string kSprite2 = Container({Parent("dflt", 1, {Atom("name", 1, "x")})});

// A sprite movie of `count` samples at 600 units a second: the first lasts
// 40 units, every other 80.
std::string SpriteMovie(int count) {
    // SpriteMovie(3), for example, gets samples kSprite1, kSprite2, kSprite1.
    std::vector<std::string> samples;
    for (int i = 0; i < count; ++i) samples.push_back(i % 2 == 0 ? kSprite1 : kSprite2);
    moviebuilder::TrackSpec t = moviebuilder::Track("sprt", samples, {static_cast<uint32_t>(count)});
    // Two time-to-sample runs: one sample of 40 units, then count - 1 samples of 80. For count 3
    // the durations are 40, 80, 80, the start times 0, 40, 120, and the track lasts 200 units, or
    // 0.333333 s at 600 a second (the MovieTimes cases check these figures).
    t.stts = {{1, 40}, {static_cast<uint32_t>(count - 1), 80}};
    t.duration = 40 + 80 * static_cast<uint32_t>(count - 1);
    return moviebuilder::MovieBytes({t});
}

// A sprite track with two property atoms (minf/code) and a sample
// description that carries a container, besides its one sample.
std::string PlacesMovie() {
    // names_after_places expects this movie to extract into track1_properties, track1_code,
    // track1_stsd1 and track1_sample0001, besides the manifest.
    return moviebuilder::MovieBytes({moviebuilder::Track(
        "sprt", {kSprite1}, {1}, false, moviebuilder::Box("code", kSprite1) + moviebuilder::Box("code", kSprite2),
        kSprite2)});
}

struct MovieHabitCase {
    const char *name;
    // "@M" the two-sample movie, "@N" a three-sample one, "@C" the movie
    // cut short, "@P" PlacesMovie(), "@F" a settings file, "@J" its JSON
    // document, "@G" bytes that are neither, "@X" the extraction folder (missing unless
    // `before` fills it).
    std::vector<std::string> args;
    // Before the run: "@N" extracts @N into @X; any other NAME=TEXT writes
    // @X/NAME.
    std::vector<std::string> before;
    // A leading "~" turns the rest into a substring that must appear somewhere in the output. The
    // tokens are filled before the "~" is stripped.
    std::string out;  // standard output exactly; "*" anything; "~TEXT": holds TEXT
    std::string err;  // standard error's first line ("" for none)
    int status;
    // Sorted because Listing sorts. An empty list covers both a folder that was never made and an
    // empty one.
    std::vector<std::string> written;  // @X's names afterwards, sorted
};

// As for HabitCase, failures print only the case's name.
void PrintTo(const MovieHabitCase &c, std::ostream *os) { *os << c.name; }

class MovieHabit : public testing::TestWithParam<MovieHabitCase> {};

// Names beginning with '.' are skipped, which drops "." and "..". A folder that cannot be opened
// yields an empty list instead of a failure.
std::vector<std::string> Listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(MovieHabit, OutErrStatusAndFiles) {
    const MovieHabitCase &c = GetParam();
    // The "mh-" prefix and the case name keep each case's files apart from the other cases and
    // from the Habit suite.
    const std::string base = std::string("mh-") + c.name;
    const std::string movie = SpriteMovie(2);
    // Every input is written again for each case. @X is only a path here: a case's `before` steps
    // or the run itself may create it.
    const std::map<std::string, std::string> files = {
        {"@M", WriteFile(base + ".mov", movie)},
        {"@N", WriteFile(base + ".three.mov", SpriteMovie(3))},
        {"@C", WriteFile(base + ".cut.mov", movie.substr(0, movie.size() - 10))},
        {"@F", WriteFile(base + ".st", Sample())},
        {"@J", WriteFile(base + ".json", RunWithInput({"--json", "-"}, Sample()).out)},
        {"@G", WriteFile(base + ".bin", "no settings, no movie")},
        {"@P", WriteFile(base + ".places.mov", PlacesMovie())},
        {"@X", TempDir() + "/" + base + ".dir"},
    };
    // Walks the map in key order, replacing each token with its path. As in Fill, the search
    // resumes after the inserted value.
    const auto fill = [&](std::string s) {
        for (const auto &[token, value] : files)
            for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
                s.replace(at, token.size(), value);
        return s;
    };
    const std::string dir = files.at("@X");
    // An "@N" step must succeed, since later steps and the expected listing build on that earlier
    // extraction.
    for (const std::string &step : c.before) {
        if (step == "@N") {
            ASSERT_EQ(0, RunWithInput({"--movie", "--extract=" + dir, files.at("@N")}, "").status);
            continue;
        }
        // mkdir may fail because the folder already exists; that is harmless, since only the write
        // that follows matters.
        mkdir(dir.c_str(), 0777);
        // The step is split at its first '=', so the text may hold more '=' characters. For
        // example, "manifest.json={...}" writes the JSON after the first '='.
        const size_t eq = step.find('=');
        WriteFile(base + ".dir/" + step.substr(0, eq), step.substr(eq + 1));
    }
    std::vector<std::string> args;
    for (const auto &a : c.args) args.push_back(fill(a));
    // Empty standard input: every movie case names its files.
    const HabitRun r = RunWithInput(args, "");
    const std::string out = fill(c.out);
    if (c.out.rfind("~", 0) == 0) {
        EXPECT_NE(std::string::npos, r.out.find(out.substr(1))) << r.out;
    } else if (c.out != "*") {
        EXPECT_EQ(out, r.out);
    }
    EXPECT_EQ(fill(c.err), FirstLine(r.err)) << r.err;
    EXPECT_EQ(c.status, r.status);
    // The folder is listed even after a refusal, so a refused run that wrote anything fails here.
    EXPECT_EQ(c.written, Listing(dir));
    // Whatever the mode, the two-sample movie and the settings file given as inputs must come out
    // unchanged.
    EXPECT_TRUE(movie == ReadFile(files.at("@M"))) << "the movie changed";
    EXPECT_TRUE(Sample() == ReadFile(files.at("@F"))) << "the settings file changed";
}

// A manifest that lists a user's file, with its right digest: no
// extraction ever writes that name, so it is no extraction's file.
std::string ForgedManifest() {
    // The digest covers the 4 bytes "mine", the same text the cases write into notes.txt, so the
    // listed sha256 matches that file. A null result becomes an empty digest, and the returned
    // buffer is released with std::free. The string comes back in the NAME=TEXT form of a `before`
    // step.
    char *digest = nr_sha256_hex("mine", 4);
    const std::string text = std::string("manifest.json={\"files\": [{\"file\": \"notes.txt\", \"sha256\": \"") +
                             (digest != nullptr ? digest : "") + "\"}]}";
    std::free(digest);
    return text;
}

// The folder after extracting the two-sample movie: the manifest plus one file per sample,
// numbered from 0001 with four digits.
const std::vector<std::string> kTwo = {"manifest.json", "track1_sample0001.qtac", "track1_sample0002.qtac"};
// The same for the three-sample movie, as the "@N" step leaves it.
const std::vector<std::string> kThree = {"manifest.json", "track1_sample0001.qtac", "track1_sample0002.qtac",
                                         "track1_sample0003.qtac"};

// The movie modes refuse a settings file or a JSON document with status 2. Bytes that are neither
// are read as a movie and reported damaged at offset 0, with status 1. --check accepts a movie,
// while the other settings modes point to --movie. The default report on a movie exits with 1.
INSTANTIATE_TEST_SUITE_P(
    WrongKind, MovieHabit,
    testing::Values(
        MovieHabitCase{"movie_on_settings", {"--movie", "@F"}, {}, "", "tessik: @F: not a movie: it is a settings file", 2, {}},
        MovieHabitCase{"movie_on_json", {"--movie", "--json", "@J"}, {}, "", "tessik: @J: not a movie: it is a JSON document", 2, {}},
        MovieHabitCase{"extract_settings", {"--movie", "--extract=@X", "@F"}, {}, "",
                       "tessik: @F: not a movie: it is a settings file", 2, {}},
        MovieHabitCase{"movie_on_neither", {"--movie", "@G"}, {}, "*",
                       "tessik: @G is damaged at offset 0: 'etti' atom of 1852776563 bytes at 0 runs past the end of "
                       "the file (at 21)",
                       1, {}},
        // --check takes a movie as it is, as in a batch.
        MovieHabitCase{"check_on_movie", {"--check", "@M"}, {}, "", "", 0, {}},
        MovieHabitCase{"check_on_cut_movie", {"--check", "@C"}, {}, "~@C: error: ", "", 1, {}},
        MovieHabitCase{"json_on_movie", {"--json", "@M"}, {}, "", "tessik: @M: this is a movie; try --movie", 2, {}},
        MovieHabitCase{"get_on_movie", {"--get=moov", "@M"}, {}, "", "tessik: @M: this is a movie; try --movie", 2, {}},
        MovieHabitCase{"set_on_movie", {"--set=name=text:x", "@M"}, {}, "", "tessik: @M: this is a movie; try --movie", 2, {}},
        // Text is no settings file: the batch's verdict and status, alone too.
        MovieHabitCase{"check_on_neither", {"--check", "@G"}, {}, "*", "", 2, {}},
        MovieHabitCase{"convert_movie", {"@M", "--output=@X"}, {}, "", "tessik: @M: this is a movie; try --movie", 2, {}},
        MovieHabitCase{"diff_with_movie", {"--diff=@F", "@M"}, {}, "", "tessik: @M: this is a movie; try --movie", 2, {}},
        MovieHabitCase{"report_on_movie_unchanged", {"@M"}, {}, "*", "", 1, {}}),
    [](const testing::TestParamInfo<MovieHabitCase> &info) { return std::string(info.param.name); });

// Extraction writes one file per sample plus a manifest. Files the manifest does not account for,
// including an edited sample, stop the run with status 1 unless --force is given. An earlier
// extraction's extra samples are removed. A file that already exists is never replaced by a save,
// and neither is a manifest that is no extraction's. Nesting deeper than 4096 levels gives status
// 2 before anything is written. --force alone is a usage error.
INSTANTIATE_TEST_SUITE_P(
    Extract, MovieHabit,
    testing::Values(
        MovieHabitCase{"names_and_manifest", {"--movie", "--extract=@X", "@M"}, {}, "~saved as : @X/track1_sample0002.qtac",
                       "", 0, kTwo},
        MovieHabitCase{"manifest_line", {"--movie", "--extract=@X", "@M"}, {}, "~manifest : @X/manifest.json", "", 0, kTwo},
        MovieHabitCase{"foreign_file_refused", {"--movie", "--extract=@X", "@M"}, {"notes.txt=mine"}, "",
                       "tessik: @X holds files that no extraction wrote there ('notes.txt'): give --force to extract "
                       "into it anyway",
                       1, {"notes.txt"}},
        MovieHabitCase{"foreign_files_counted", {"--movie", "--extract=@X", "@M"}, {"a=1", "b=2", "c=3"}, "",
                       "tessik: @X holds files that no extraction wrote there ('a' and 2 more): give --force to "
                       "extract into it anyway",
                       1, {"a", "b", "c"}},
        MovieHabitCase{"force_keeps_foreign", {"--movie", "--extract=@X", "--force", "@M"}, {"notes.txt=mine"}, "*", "", 0,
                       {"manifest.json", "notes.txt", "track1_sample0001.qtac", "track1_sample0002.qtac"}},
        MovieHabitCase{"earlier_extraction_replaced", {"--movie", "--extract=@X", "@M"}, {"@N"},
                       "~removed : @X/track1_sample0003.qtac", "", 0, kTwo},
        MovieHabitCase{"edited_extraction_refused", {"--movie", "--extract=@X", "@M"},
                       {"@N", "track1_sample0001.qtac=edited"}, "",
                       "tessik: @X holds files that no extraction wrote there ('track1_sample0001.qtac'): give --force "
                       "to extract into it anyway",
                       1, kThree},
        MovieHabitCase{"edited_kept_with_force", {"--movie", "--extract=@X", "--force", "@M"},
                       {"@N", "track1_sample0001.qtac=edited"}, "*",
                       "tessik: cannot save @X/track1_sample0001.qtac: the file exists, and a save never replaces one",
                       1, kTwo},
        MovieHabitCase{"manifest_not_ours", {"--movie", "--extract=@X", "--force", "@M"}, {"manifest.json=notes"}, "*",
                       "tessik: cannot write @X/manifest.json: a file that is no extraction's manifest has the name, "
                       "and it is not replaced",
                       1, kTwo},
        MovieHabitCase{"forged_manifest_removes_nothing", {"--movie", "--extract=@X", "@M"},
                       {"notes.txt=mine", ForgedManifest()}, "",
                       "tessik: @X holds files that no extraction wrote there ('notes.txt'): give --force to extract "
                       "into it anyway",
                       1, {"manifest.json", "notes.txt"}},
        MovieHabitCase{"forged_manifest_with_force", {"--movie", "--extract=@X", "--force", "@M"},
                       {"notes.txt=mine", ForgedManifest()}, "*", "", 0,
                       {"manifest.json", "notes.txt", "track1_sample0001.qtac", "track1_sample0002.qtac"}},
        MovieHabitCase{"manifest_nested_100000_deep", {"--movie", "--extract=@X", "--force", "@M"},
                       {"manifest.json={\"files\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}, "",
                       "tessik: cannot read the folder @X: manifest.json: arrays and objects nest deeper than 4096 "
                       "levels at byte 4105",
                       2, {"manifest.json"}},
        MovieHabitCase{"names_after_places", {"--movie", "--extract=@X", "@P"}, {}, "*", "", 0,
                       // The second minf/code is not the properties, which a write-back writes: it is
                       // named after its place.
                       {"manifest.json", "track1_code.qtac", "track1_properties.qtac", "track1_sample0001.qtac",
                        "track1_stsd1.qtac"}},
        MovieHabitCase{"force_without_extract", {"--movie", "--force", "@M"}, {}, "",
                       "tessik: --force goes with --extract, --images, --frames, --video, --export or --settings-from: --extract=DIR --force",
                       2, {}}),
    [](const testing::TestParamInfo<MovieHabitCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MovieTimes, MovieHabit,
    testing::Values(
        MovieHabitCase{"track_timescale_and_duration", {"--movie", "--json", "@N"}, {},
                       "~{\"track\": 1, \"id\": 1, \"handler\": \"sprt\", \"timescale\": 600, \"duration\": 200, "
                       "\"duration_seconds\": 0.333333, \"samples\": 3}",
                       "", 0, {}},
        MovieHabitCase{"first_sample_time", {"--movie", "--json", "@N"}, {},
                       "~\"sample\": 1, \"time\": 0, \"duration\": 40, \"time_seconds\": 0, \"duration_seconds\": 0.066667,",
                       "", 0, {}},
        MovieHabitCase{"third_sample_time", {"--movie", "--json", "@N"}, {},
                       "~\"sample\": 3, \"time\": 120, \"duration\": 80, \"time_seconds\": 0.2, \"duration_seconds\": 0.133333,",
                       "", 0, {}},
        MovieHabitCase{"damage_is_an_object", {"--movie", "--json", "@C"}, {},
                       "~\n  \"damage\": {\"offset\": 445, \"what\": \"'mdat' atom of 137 bytes at 445 runs past the end of the file (at 572)\"}\n}\n",
                       "tessik: @C is damaged at offset 445: 'mdat' atom of 137 bytes at 445 runs past the end of the file (at 572)",
                       1, {}}),
    [](const testing::TestParamInfo<MovieHabitCase> &info) { return std::string(info.param.name); });

// A manifest longer than any extraction writes (64 MiB) is refused before
// it is read, even a sparse one of 8 GiB, with one line and status 2, and
// nothing is written.
TEST(Habits, ExtractionRefusesAHugeManifestUnread) {
    const std::string movie = WriteFile("huge-manifest.mov", SpriteMovie(2));
    // Two sizes: one byte over kNRManifestMostBytes, and 8 GiB (8 << 30).
    for (const int64_t size : {static_cast<int64_t>(kNRManifestMostBytes) + 1, int64_t{8} << 30}) {
        const std::string dir = TempDir() + "/huge-manifest-" + std::to_string(size);
        mkdir(dir.c_str(), 0777);
        const std::string manifest = dir + "/manifest.json";
        const int fd = open(manifest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_LE(0, fd);
        // ftruncate sets the length without writing data, so even the 8 GiB file costs almost no
        // disk where the file system allows it to be sparse.
        const bool made = ftruncate(fd, size) == 0;
        close(fd);
        // GTEST_SKIP ends the whole test, so a failure at the first size also skips the second.
        if (!made) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
        const HabitRun r = RunWithInput({"--movie", "--extract=" + dir, "--force", movie}, "");
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("tessik: cannot read the folder " + dir + ": manifest.json holds " + std::to_string(size) +
                      " bytes, more than an extraction writes (67108864); it is not read\n",
                  r.err);
        // Only the manifest remains, which shows the refusal came before any sample was written.
        EXPECT_EQ(std::vector<std::string>{"manifest.json"}, Listing(dir));
        // The huge file is removed so it does not stay behind in the test folder.
        unlink(manifest.c_str());
    }
}

// A JSON document read from standard input carries "-" as its file, and a
// character device takes it as a stream.
// A movie read from standard input ("< MOVIE") is named "-" as typed, in
// its report and in its errors, not by the path the walk opens.
TEST(Habits, MovieFromStandardInputIsNamedAsTyped) {
    // Both the text report and the JSON name the input "-", as it was typed.
    const HabitRun movie = RunWithInput({"--movie", "-"}, SpriteMovie(2));
    EXPECT_EQ(0, movie.status) << movie.err;
    EXPECT_EQ("+                 movie file : - ", FirstLine(movie.out));
    const HabitRun json = RunWithInput({"--movie", "--json", "-"}, SpriteMovie(2));
    EXPECT_EQ(0, json.status) << json.err;
    EXPECT_EQ(0u, json.out.find("{\n  \"file\": \"-\",\n")) << json.out.substr(0, 80);
}

// Every movie mode refuses a settings file or a JSON document with the same
// line and status 2, before it writes anything.
TEST(Habits, EveryMovieModeRefusesSettings) {
    // --frames would create this folder. The final check requires that it was never made.
    const std::string dir = TempDir() + "/refuse-frames";
    std::vector<std::vector<std::string>> modes = {
        {"--movie"}, {"--movie", "--json"}, {"--movie", "--explain"}, {"--movie", "--html"}};
    // Without picture support --frames is refused for that reason first.
    if (nr_pictures_supported()) modes.push_back({"--movie", "--frames=" + dir});
    const std::string settings = WriteFile("refuse-settings.st", Sample());
    const std::string json = WriteFile("refuse-settings.json", RunWithInput({"--json", "-"}, Sample()).out);
    // Each mode runs on both kinds of input. The expected line names the kind.
    for (const auto &[file, what] : {std::pair{settings, "a settings file"}, std::pair{json, "a JSON document"}}) {
        for (std::vector<std::string> args : modes) {
            args.push_back(file);
            const HabitRun r = RunWithInput(args, "");
            // args[1] labels the failure: the mode's second word, or the file for a bare --movie.
            EXPECT_EQ(2, r.status) << args[1];
            EXPECT_EQ("", r.out) << args[1];
            EXPECT_EQ("tessik: " + file + ": not a movie: it is " + what, FirstLine(r.err)) << args[1];
        }
    }
    // A nonzero result from access means the folder does not exist.
    EXPECT_NE(0, access(dir.c_str(), F_OK)) << "--frames made its folder for a settings file";
}

TEST(Habits, JsonThroughTheStreams) {
    // A JSON document made from standard input gives "-" as its file.
    const HabitRun piped = RunWithInput({"--json", "-"}, Sample());
    ASSERT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(0u, piped.out.find("{\n  \"file\": \"-\",\n")) << piped.out;
    const std::string file = WriteFile("streams.st", Sample());
    const HabitRun direct = RunWithInput({"--json", file}, "");
    // Through --output=- or the /dev/stdout device, the JSON bytes are the same as when written to
    // standard output by default.
    const HabitRun to_stdout = RunWithInput({"--json", file, "--output=-"}, "");
    const HabitRun to_device = RunWithInput({"--json", file, "--output=/dev/stdout"}, "");
    EXPECT_EQ(direct.out, to_stdout.out);
    EXPECT_EQ(direct.out, to_device.out);
    EXPECT_EQ(0, to_device.status) << to_device.err;
    // Back again: the document from standard input becomes the container.
    const std::string out = TempDir() + "/from-stdin.st";
    // The default mode turns the document read from standard input back into a container. It must
    // equal Sample() byte for byte, which completes a round trip through JSON.
    const HabitRun back = RunWithInput({"-", "--output=" + out}, direct.out);
    EXPECT_EQ(0, back.status) << back.err;
    EXPECT_TRUE(Sample() == ReadFile(out));
}

// A container is not written to a terminal, but is to a pipe or a file.
TEST(Habits, ContainerToStandardOutputNotATerminal) {
    const std::string file = WriteFile("tty.st", Sample());
    // A pseudo-terminal of the test's own, so that the case runs with or
    // without a terminal around the test run.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string terminal = ptsname(master);
    const std::string err_path = TempDir() + "/tty-stderr";
    // The tool's standard output is the terminal, while its standard error goes to a file the test
    // can read back.
    const ToolRun run = RunTessik({file, "--output=-"}, [&] {
        const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
        dup2(fd, STDOUT_FILENO);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, STDERR_FILENO);
    });
    // The master is closed only after the run has finished.
    close(master);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("tessik: -: a container is not written to a terminal; redirect standard output\n", ReadFile(err_path));
}

// --usage prints the manual page's SYNOPSIS lines in order, each with a
// line of what it does; a mode added to one and not the other fails here.
// Which options each mode takes. One that it does not take is refused by
// name ("--X does not go with MODE", status 2) before any file is read; one
// that it takes never is. The file does not exist, so nothing else runs.
TEST(Habits, EachModeTakesItsOptionsAndRefusesTheOthers) {
    // The options tried against each mode. Those with values carry a placeholder, since only
    // whether the option is accepted matters here.
    const std::vector<std::string> options = {"--json",   "--movie",   "--output=o",    "--as=hex",
                                              "--parents", "--strict", "--extract=d",   "--force",
                                              "--frames=d", "--container=1", "--replace=f"};
    const struct {
        std::vector<std::string> picks;
        std::string mode;                // as the refusal names it
        std::vector<std::string> takes;  // of `options`
        // Skipped for that mode, because this option picks a different mode instead of being
        // refused.
        std::string other;               // of `options`, picks another mode over this one
    } modes[] = {
        {{"--json"}, "--json", {"--json", "--output=o"}, "--movie"},
        {{"--get=p"}, "--get", {"--as=hex"}, ""},
        {{"--set=a=hex:00"}, "--set/--remove", {"--json", "--output=o", "--parents"}, ""},
        {{"--remove=a"}, "--set/--remove", {"--json", "--output=o", "--parents"}, ""},
        {{"--check"}, "--check", {"--json", "--strict"}, ""},
        {{"--salvage", "--output=o"}, "--salvage", {"--json", "--movie", "--output=o"}, ""},
        {{"--diff=x"}, "--diff", {}, ""},
        {{"--movie"}, "--movie", {"--json", "--movie", "--extract=d", "--force", "--frames=d"}, "--container=1"},
        {{"--html"}, "--html", {"--movie", "--output=o"}, ""},
        {{"--movie", "--container=1"},
         "--movie --container",
         {"--json", "--movie", "--output=o", "--as=hex", "--parents", "--strict", "--container=1", "--replace=f"}, ""},
        {{"--explain"}, "--explain", {"--movie"}, ""},
        {{"--summary"}, "--summary", {"--json"}, "--movie"},
        {{"--export=s"}, "--export", {"--json", "--force"}, "--movie"},
        {{"--settings-from=m"}, "--settings-from", {"--output=o", "--force"}, "--movie"},
    };
    // A missing file stops any run that gets past option checking, so a taken option may fail
    // later but never with "does not go with".
    const std::string missing = TempDir() + "/no-such-file";
    for (const auto &m : modes) {
        for (const std::string &option : options) {
            if (option == m.other) continue;
            std::vector<std::string> args = m.picks;
            args.push_back(option);
            args.push_back(missing);
            const HabitRun run = RunWithInput(args, "");
            // The refusal names the option without its value, for example "--output" for
            // "--output=o".
            const std::string name = option.substr(0, option.find('='));
            const bool takes = std::find(m.takes.begin(), m.takes.end(), option) != m.takes.end();
            if (takes) {
                EXPECT_EQ(std::string::npos, run.err.find("does not go with")) << m.mode << " " << option << "\n" << run.err;
            } else {
                EXPECT_EQ("tessik: " + name + " does not go with " + m.mode, FirstLine(run.err)) << option;
                EXPECT_EQ(2, run.status) << m.mode << " " << option;
            }
        }
    }
    // --images and FILE --output=OUT, whose options are few: each takes its own.
    for (const std::string option : {"--as=hex", "--strict", "--replace=f", "--container=1"}) {
        const std::string name = option.substr(0, option.find('='));
        EXPECT_EQ("tessik: " + name + " does not go with --images",
                  FirstLine(RunWithInput({"--images=d", option, missing}, "").err));
        EXPECT_EQ("tessik: " + name + " does not go with FILE --output=OUT",
                  FirstLine(RunWithInput({"--output=o", option, missing}, "").err));
    }
}

// The default report's hints: standard error says what went wrong, while
// standard output and the exit status stay those of the same run without
// the slip (the report of the file, or the usage).
TEST(Habits, DefaultRunHintsOnStandardErrorOnly) {
    const std::string file = WriteFile("hints.st", Sample());
    const std::string missing = TempDir() + "/no-such-file.st";
    struct Case {
        std::vector<std::string> args;
        // The run whose standard output and status this case must reproduce. With "--verbosity 3",
        // the 3 is taken as a file name, so that run is the run on "3".
        std::vector<std::string> same_as;  // the run whose output and status it keeps
        std::string err;                   // standard error, exactly
    };
    const Case cases[] = {
        {{"--explian", file}, {file}, "tessik: unknown option '--explian'; did you mean --explain?\n"},
        {{"--expl", file}, {file}, "tessik: unknown option '--expl'; did you mean --explain?\n"},
        {{file, "--sumary"}, {file}, "tessik: unknown option '--sumary'; did you mean --summary?\n"},
        {{"--zzzzzz", file}, {file}, "tessik: unknown option '--zzzzzz'; 'tessik --usage' lists every option\n"},
        {{"--force", file}, {file},
         "tessik: --force: the report of a file takes no such option; 'tessik --usage' lists which modes do\n"},
        {{"--verbosity", "3", file}, {"3"},
         "tessik: did you mean --verbosity=3?\ntessik: 3: No such file or directory\n"},
        {{missing}, {missing}, "tessik: " + missing + ": No such file or directory\n"},
        {{TempDir()}, {TempDir()}, "tessik: " + TempDir() + ": Is a directory\n"},
        {{"--help"}, {"--help"}, "tessik: 'tessik --usage' lists every mode and option; 'man tessik' is the manual\n"},
        {{file}, {file}, ""},
        {{"--verbosity=2", file}, {"--verbosity=2", file}, ""},
    };
    // Standard error must match exactly, while standard output and the exit status are compared
    // with the same_as run.
    for (const Case &c : cases) {
        const ToolRunWithErrors r = RunTessikWithErrors(c.args);
        const ToolRun plain = RunTessik(c.same_as);
        EXPECT_EQ(c.err, r.err) << c.args[0];
        EXPECT_EQ(plain.out, r.out) << c.args[0];
        EXPECT_EQ(plain.status, r.status) << c.args[0];
    }
}

TEST(Habits, UsageMatchesTheManualSynopsis) {
    const HabitRun usage = RunWithInput({"--usage"}, "");
    ASSERT_EQ(0, usage.status);
    EXPECT_EQ("", usage.err);
    std::vector<std::string> from_usage;
    for (size_t at = 0; at < usage.out.size();) {
        const size_t end = usage.out.find('\n', at);
        const std::string line = usage.out.substr(at, end - at);
        // Only the lines starting with "tessik " are synopsis lines. The lines describing what
        // each one does are left out.
        if (line.rfind("tessik ", 0) == 0) from_usage.push_back(line);
        at = end == std::string::npos ? usage.out.size() : end + 1;
    }
    // The page is rendered from the source tree. LC_ALL=C avoids locale-dependent output,
    // MANWIDTH=300 keeps each synopsis line unwrapped, and man's own errors are discarded.
    const std::string command = "LC_ALL=C MANWIDTH=300 man -l '" + std::string(TESSIK_SOURCE_DIR) + "/docs/tessik.1' 2>/dev/null";
    FILE *man = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, man);
    std::string page;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, man)) > 0) page.append(buf, n);
    pclose(man);
    // The synopsis lies between the two section headings.
    const size_t from = page.find("\nSYNOPSIS\n");
    const size_t to = page.find("\nDESCRIPTION\n");
    ASSERT_NE(std::string::npos, from) << "man could not render the page";
    std::vector<std::string> from_man;
    // from + 10 skips "\nSYNOPSIS\n": 1 + 8 + 1 bytes.
    for (size_t at = from + 10; at < to;) {
        const size_t end = page.find('\n', at);
        std::string line = page.substr(at, end - at);
        // The page's indentation is removed so the lines compare equal to the usage lines.
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty()) from_man.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(from_man, from_usage);
    // The count is pinned as well, so the same mode dropped from both the usage and the page still
    // fails here.
    EXPECT_EQ(20u, from_usage.size());
}

}  // namespace
