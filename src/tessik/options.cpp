// options.cpp - reading the command line once: laxly, with the library's
// lookup, for the default run; strictly, with getopt_long, for the others.
#include "tessik/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <unistd.h>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// True when `text` lies inside one of the arguments, i.e. the lookup found
// a value written after "=" rather than its stand-in for a bare option.
bool points_into_argv(int argc, char *argv[], const char *text) {
    // The lookup hands back either a pointer into one of the arguments, after its '=', or text of
    // its own for a bare option; comparing addresses tells the two apart. The upper bound includes
    // the terminating NUL, so "--output=" still counts: its value is the empty string at the end
    // of that argument.
    const auto at = reinterpret_cast<uintptr_t>(text);
    for (int i = 1; i < argc; ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(argv[i]);
        if (at >= begin && at <= begin + std::strlen(argv[i])) return true;
    }
    return false;
}

// Lax reading of one option by name. For "--get=a/b" this gives given, has_equals and has_value;
// for "--get=" given and has_equals only; for a bare "--get" only given, with the library's own
// value left in place.
Option find(int argc, char *argv[], const char *name) {
    Option o;
    o.given = nr_find_arg(argc, argv, name, nullptr, &o.value) != 0;
    if (!o.given) o.value = nullptr;
    o.has_equals = o.given && points_into_argv(argc, argv, o.value);
    o.has_value = o.has_equals && o.value[0] != '\0';
    return o;
}

}  // namespace

// Each field is looked up on its own, so the order of the arguments does not matter and nothing
// here rejects an unknown or repeated option; hint_default_run only warns about them.
Options read_options(int argc, char *argv[]) {
    Options o;
    // The file name is looked up under the name "1"; when the lookup finds none, it stays null.
    if (!nr_find_arg(argc, argv, "1", nullptr, &o.file)) o.file = nullptr;
    o.json = find(argc, argv, "json");
    o.output = find(argc, argv, "output");
    o.get = find(argc, argv, "get");
    o.as = find(argc, argv, "as");
    o.as_kind = nr_find_arg_string(argc, argv, "as", 0, "hex");
    o.check = find(argc, argv, "check");
    o.strict = find(argc, argv, "strict");
    o.diff = find(argc, argv, "diff");
    o.movie = find(argc, argv, "movie");
    o.extract = find(argc, argv, "extract");
    o.salvage = find(argc, argv, "salvage");
    o.html = find(argc, argv, "html");
    o.container = find(argc, argv, "container");
    o.replace = find(argc, argv, "replace");
    o.images = find(argc, argv, "images");
    o.frames = find(argc, argv, "frames");
    o.explain = find(argc, argv, "explain");
    o.summary = find(argc, argv, "summary");
    o.export_ = find(argc, argv, "export");
    o.settings_from = find(argc, argv, "settings-from");
    o.video = find(argc, argv, "video");
    o.values = find(argc, argv, "values");
    // Every --set and --remove, with the same prefix matching as the others;
    // --settings-from is an option of its own.
    for (int i = 1; i < argc; ++i) {
        // Without this skip, "--settings-from=M" would also match the "--set" prefix below and be
        // taken as an edit.
        if (std::strncmp(argv[i], "--settings-from", 15) == 0) continue;
        for (const char *name : {"--set", "--remove"}) {
            const size_t n = std::strlen(name);
            if (std::strncmp(argv[i], name, n) != 0) continue;
            const char *rest = argv[i] + n;
            // The third character of the name tells "--remove" ('r') from "--set" ('s').
            // "--remove=a/b" gives a removal with value "a/b"; a bare "--set" or "--set=" gives a
            // null value, which the edit mode has to reject.
            o.edits.push_back(Edit{name[2] == 'r', *rest == '=' && rest[1] != '\0' ? rest + 1 : nullptr});
        }
    }
    return o;
}

// The strict reading. It uses getopt_long, which the C library already has:
// a kept library does the matching (abbreviations, "--", the order of
// arguments), and no new dependency comes with it. Every option that takes
// a value is declared optional_argument so that getopt_long takes the value
// only after '=': "--verbosity 3" leaves "3" as a file name, and the bare
// option is then reported with the form it needs.
namespace {

// Ids start at 256 so that none can be mistaken for a character getopt_long returns, such as 1 for
// a file name, 'r', 'j' or '?'; the check optopt >= 256 below depends on this.
enum OptionId {
    kJsonId = 256,
    kOutputId,
    kGetId,
    kAsId,
    kSetId,
    kRemoveId,
    kParentsId,
    kCheckId,
    kStrictId,
    kDiffId,
    kMovieId,
    kExtractId,
    kForceId,
    kImagesId,
    kFramesId,
    kVerbosityId,
    kUsageId,
    kHelpId,
    kVersionId,
    kManId,
    kSalvageId,
    kHtmlId,
    kContainerId,
    kReplaceId,
    kExplainId,
    kSummaryId,
    kExportId,
    kFfmpegId,
    kDryRunId,
    kSettingsFromId,
    kVideoId,
    kCodecId,
    kTrackId,
    kValuesId,
};

// One row per long option. The strict reader builds getopt_long's table from these rows and looks
// errors and mode rules up in them by id.
struct Spec {
    OptionId id;
    const char *name;
    int has_arg;
    uint32_t bit;       // the bit a mode's row takes it by (0: every mode takes it)
    const char *needs;  // for a value option given bare: what it needs and its form
};

// The order of the rows sets the order of the names an ambiguous abbreviation lists, and on equal
// distance nearest_option keeps the earlier row.
constexpr Spec kSpecs[] = {
    {kJsonId, "json", no_argument, kOptJson, nullptr},
    {kOutputId, "output", optional_argument, kOptOutput, "--output needs a file name: --output=OUT"},
    {kGetId, "get", optional_argument, kOptGet, "--get needs a path: --get=PATH"},
    {kAsId, "as", optional_argument, kOptAs, "--as needs a kind: --as=KIND, one of hex, text, raw, int, uint or type"},
    {kSetId, "set", optional_argument, kOptEdit, "--set needs a path and a value: --set=PATH=KIND:VALUE"},
    {kRemoveId, "remove", optional_argument, kOptEdit, "--remove needs a path: --remove=PATH"},
    {kParentsId, "parents", no_argument, kOptParents, nullptr},
    {kCheckId, "check", no_argument, kOptCheck, nullptr},
    {kStrictId, "strict", no_argument, kOptStrict, nullptr},
    {kDiffId, "diff", optional_argument, kOptDiff, "--diff needs the old file: --diff=OLD"},
    {kMovieId, "movie", no_argument, kOptMovie, nullptr},
    {kExtractId, "extract", optional_argument, kOptExtract, "--extract needs a folder: --extract=DIR"},
    {kContainerId, "container", optional_argument, kOptContainer,
     "--container needs a selection: --container=track=T,sample=S, track=T,properties or N"},
    {kReplaceId, "replace", optional_argument, kOptReplace, "--replace needs a file: --replace=FILE"},
    {kForceId, "force", no_argument, kOptForce, nullptr},
    {kSalvageId, "salvage", no_argument, kOptSalvage, nullptr},
    {kImagesId, "images", optional_argument, kOptImages, "--images needs a folder: --images=DIR"},
    {kFramesId, "frames", optional_argument, kOptFrames, "--frames needs a folder: --frames=DIR"},
    {kVerbosityId, "verbosity", optional_argument, 0, "--verbosity needs a number: --verbosity=N"},
    // The driver answers these before any mode is read; they are listed so
    // that an abbreviation of another option is not taken for one of them.
    {kUsageId, "usage", no_argument, 0, nullptr},
    {kHelpId, "help", no_argument, 0, nullptr},
    {kVersionId, "version", no_argument, 0, nullptr},
    {kManId, "man", no_argument, 0, nullptr},
    {kHtmlId, "html", optional_argument, kOptHtml, "--html needs the report's file with --check: --html=REPORT"},
    {kExplainId, "explain", no_argument, kOptExplain, nullptr},
    {kSummaryId, "summary", no_argument, kOptSummary, nullptr},
    {kExportId, "export", optional_argument, kOptExport, "--export needs a settings file: --export=SETTINGS"},
    {kFfmpegId, "ffmpeg", optional_argument, kOptFfmpeg, "--ffmpeg needs the program: --ffmpeg=PATH"},
    {kDryRunId, "dry-run", no_argument, kOptDryRun, nullptr},
    {kSettingsFromId, "settings-from", optional_argument, kOptSettingsFrom,
     "--settings-from needs a movie: --settings-from=MOVIE"},
    {kVideoId, "video", optional_argument, kOptVideo, "--video needs a file name: --video=OUT"},
    {kCodecId, "codec", optional_argument, kOptCodec, "--codec needs an encoder's name: --codec=NAME"},
    {kTrackId, "track", optional_argument, kOptTrack, "--track needs a track number: --track=N"},
    {kValuesId, "values", no_argument, kOptValues, nullptr},
};

// A linear search over the table; gives null for an id that has no row, such as 1 or '?'.
const Spec *spec_of(int id) {
    for (const Spec &s : kSpecs) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Always gives false, so a caller can record the message and return in one statement.
bool fail(std::string *error, const std::string &line) {
    *error = line;
    return false;
}

// The long options whose names begin with `typed` (the text after "--", up
// to any '='), as a list for an ambiguous abbreviation; empty when fewer
// than two match.
std::string candidates(const char *typed) {
    // Only the text before any '=' is compared. For example, "ex=1" matches extract, explain and
    // export and gives "--extract, --explain, --export"; "out" matches only output and gives
    // nothing.
    const size_t n = std::strcspn(typed, "=");
    std::string list;
    int count = 0;
    for (const Spec &s : kSpecs) {
        if (std::strncmp(s.name, typed, n) != 0) continue;
        list += (count++ > 0 ? ", --" : "--");
        list += s.name;
    }
    return count > 1 ? list : std::string();
}

// Takes decimal text, or hexadecimal after "0x" or "0X", such as "12", "-3" or "0x1F". strtol must
// use up the whole string, and errno rejects a value that does not fit a long.
bool is_number(const char *text) {
    char *end = nullptr;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    std::strtol(hex ? text + 2 : text, &end, hex ? 16 : 10);
    return *text != '\0' && end != text && *end == '\0' && errno == 0;
}

}  // namespace

// Suggests the option meant by a mistyped name: a prefix that fits exactly one row wins outright;
// otherwise the closest name within a small edit distance wins, or null when none is close enough.
const char *nearest_option(const char *typed) {
    const std::string t(typed, std::strcspn(typed, "="));
    if (t.empty()) return nullptr;
    const char *prefixed = nullptr;
    int prefixes = 0;
    for (const Spec &s : kSpecs) {
        if (std::strncmp(s.name, t.c_str(), t.size()) == 0) {
            prefixed = s.name;
            ++prefixes;
        }
    }
    // "out" fits only output and returns it at once; "ex" fits three rows and goes on to the
    // distance search.
    if (prefixes == 1) return prefixed;
    // Edits apart, a swap of two neighbours counting as one: a slip in
    // every three letters at most, and never more than two.
    const size_t most = std::min<size_t>(2, std::max<size_t>(1, t.size() / 3));
    const char *best = nullptr;
    size_t best_distance = most + 1;
    for (const Spec &s : kSpecs) {
        const std::string n(s.name);
        // d[i][j] is the distance between the first i typed letters and the first j letters of the
        // name: an insertion, a deletion or a change costs 1 each.
        std::vector<std::vector<size_t>> d(t.size() + 1, std::vector<size_t>(n.size() + 1));
        for (size_t i = 0; i <= t.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= n.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= t.size(); ++i) {
            for (size_t j = 1; j <= n.size(); ++j) {
                const size_t change = t[i - 1] == n[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
                // Two neighbours written the other way round ("sj" against "js") cost 1 here
                // instead of the 2 that two changes would cost.
                if (i > 1 && j > 1 && t[i - 1] == n[j - 2] && t[i - 2] == n[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
        // The comparison is strict, so on equal distance the earlier row in the table stays the
        // answer.
        if (d[t.size()][n.size()] < best_distance) {
            best_distance = d[t.size()][n.size()];
            best = s.name;
        }
    }
    return best;
}

// The default run reads laxly and does not fail; here each argument that looks like an option only
// gets a warning on standard error, then the run goes on.
void hint_default_run(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // A lone '-' is no option; the report reads no standard input.
        if (a[0] != '-' || a[1] == '\0') continue;
        // Both "-x" and "--x" are looked at, with one or two dashes stripped and any '=' part left
        // off the word.
        const char *name = a + (a[1] == '-' ? 2 : 1);
        const size_t length = std::strcspn(name, "=");
        const std::string word(name, length);
        // --verbosity is the one option the default run takes. "--verbosity 3" gets a hint towards
        // "--verbosity=3", because the lax lookup would not take the separate "3" as its value.
        if (a[1] == '-' && word == "verbosity") {
            if (name[length] == '\0' && i + 1 < argc && is_number(argv[i + 1]))
                std::fprintf(stderr, "tessik: did you mean --verbosity=%s?\n", argv[i + 1]);
            continue;
        }
        const Spec *known = nullptr;
        for (const Spec &s : kSpecs) {
            // Only a complete double-dash name counts as known; a single-dash word or an
            // abbreviation goes on to the suggestion.
            if (a[1] == '-' && word == s.name) known = &s;
        }
        const std::string shown = shown_path(a);
        if (known != nullptr) {
            std::fprintf(stderr, "tessik: %s: the report of a file takes no such option; 'tessik --usage' "
                                 "lists which modes do\n", shown.c_str());
            continue;
        }
        const char *near = nearest_option(name);
        if (near != nullptr)
            std::fprintf(stderr, "tessik: unknown option '%s'; did you mean --%s?\n", shown.c_str(), near);
        else
            std::fprintf(stderr, "tessik: unknown option '%s'; 'tessik --usage' lists every option\n",
                         shown.c_str());
    }
}

// Gathers the kOpt bits of the options that were given into one mask. --set and --remove share the
// single bit kOptEdit, and options without a row here add nothing.
uint32_t given_options(const Options &o) {
    const std::pair<bool, uint32_t> given[] = {
        {o.json.given, kOptJson},       {o.output.given, kOptOutput},   {o.get.given, kOptGet},
        {o.as.given, kOptAs},           {!o.edits.empty(), kOptEdit},   {o.parents.given, kOptParents},
        {o.check.given, kOptCheck},     {o.strict.given, kOptStrict},   {o.diff.given, kOptDiff},
        {o.movie.given, kOptMovie},     {o.extract.given, kOptExtract}, {o.force.given, kOptForce},
        {o.salvage.given, kOptSalvage}, {o.images.given, kOptImages},   {o.frames.given, kOptFrames},
        {o.html.given, kOptHtml},       {o.container.given, kOptContainer}, {o.replace.given, kOptReplace},
        {o.explain.given, kOptExplain}, {o.summary.given, kOptSummary}, {o.export_.given, kOptExport},
        {o.settings_from.given, kOptSettingsFrom}, {o.video.given, kOptVideo},
        {o.settings_from.given, kOptSettingsFrom}, {o.values.given, kOptValues},
    };
    uint32_t bits = 0;
    for (const auto &[on, bit] : given) bits |= on ? bit : 0;
    return bits;
}

// Fills `out` only when the whole command line passes; otherwise `error` holds the one line to
// report and `out` is left untouched.
bool read_strict_options(int argc, char *argv[], const Mode &mode, Options *out, std::string *error) {
    // Only a mode that reads many files takes several file names, -r and -j.
    const bool many = mode.input == Input::kFiles;

    std::vector<option> longs;
    // With a null flag pointer, getopt_long returns the row's id when it matches a long option;
    // the table must end with the all-zero entry added next.
    for (const Spec &s : kSpecs) longs.push_back(option{s.name, s.has_arg, nullptr, s.id});
    longs.push_back(option{nullptr, 0, nullptr, 0});
    // getopt_long may reorder what it is given; the caller's argv stays as it is.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);

    Options o;
    std::vector<const char *> files;
    // Turns off getopt's own messages, so that every error comes out through `error` in this
    // tool's wording.
    opterr = 0;
    optind = 0;  // glibc: start afresh
    int id = 0;
    // A leading '-': file names come back in order, as option 1, whatever
    // POSIXLY_CORRECT says.
    // -r and -j N belong to --check over many files.
    while ((id = getopt_long(argc, args.data(), many ? "-rj:" : "-", longs.data(), nullptr)) != -1) {
        // The argument getopt_long consumed last, used to quote what was typed in error lines.
        const char *typed = args[optind - 1] != nullptr ? args[optind - 1] : "";
        if (id == 1) {
            files.push_back(optarg);
            continue;
        }
        if (id == 'r') {
            o.recursive = true;
            continue;
        }
        if (id == 'j') {
            char *end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > 1024)
                return fail(error, "-j needs a number of jobs from 1 to 1024: -j N");
            o.jobs = static_cast<int>(n);
            continue;
        }
        // A "-j" with no argument after it comes back as '?' with optopt set to 'j'.
        if (id == '?' && optopt == 'j' && many)
            return fail(error, "-j needs a number of jobs from 1 to 1024: -j N");
        if (id == '?') {
            // optopt holds a row's id when a long option declared no_argument was given a value,
            // as in "--json=1".
            if (optopt >= 256) {
                return fail(error, std::string(typed) + ": --" + spec_of(optopt)->name + " takes no value");
            }
            // A single unknown letter such as "-x", or -r and -j in a mode that takes one file.
            if (optopt != 0) {
                const char letter[] = {'-', static_cast<char>(optopt), '\0'};
                return fail(error, "unknown option '" + std::string(letter) + "'");
            }
            // optopt is 0 for an unknown or ambiguous long option; the list of candidates tells
            // the two apart.
            const std::string more = std::strncmp(typed, "--", 2) == 0 ? candidates(typed + 2) : std::string();
            if (!more.empty()) return fail(error, "ambiguous option '" + std::string(typed) + "': " + more);
            return fail(error, "unknown option '" + std::string(typed) + "'");
        }
        const Spec *s = spec_of(id);
        if (s == nullptr) return fail(error, "unknown option '" + std::string(typed) + "'");
        // --frames draws a movie's sprite tracks and has no mode without
        // --movie: the mode left over would only speak of itself.
        if (id == kFramesId && mode.picked_by == 0)
            return fail(error, "--frames draws the sprite tracks of a movie: --movie --frames=DIR MOVIE");
        if (id == kVideoId && mode.picked_by == 0)
            return fail(error, "--video renders a sprite track of a movie: --movie --video=OUT MOVIE");
        // The mode's `takes` mask must hold the option's bit; rows with bit 0, such as
        // --verbosity, go with every mode.
        if (s->bit != 0 && (mode.takes & s->bit) == 0)
            return fail(error, "--" + std::string(s->name) + " does not go with " + mode.option);
        // --html: a value names the report of --check; the page of one
        // file takes none.
        const bool report = id == kHtmlId && mode.run == run_check;
        // Outside --check, --html is allowed bare but not with a value.
        if (id == kHtmlId && !report && optarg != nullptr)
            return fail(error, std::string(typed) + ": --html takes no value here; the report of many files is "
                                                    "--check -r --html=REPORT DIR");
        // For an option that needs a value, both a bare form and an empty "=" are rejected with
        // the row's `needs` line; a bare --html is allowed outside --check.
        if (s->has_arg == optional_argument && (optarg == nullptr || *optarg == '\0') && (id != kHtmlId || report)) {
            if (id == kAsId && optarg != nullptr) return fail(error, "--as= names no kind: --as=KIND, one of hex, text, raw, int, uint or type");
            std::string line = s->needs;
            // "--verbosity 3": the value came after a space.
            if (optarg == nullptr && optind < argc && args[optind] != nullptr && args[optind][0] != '-')
                line += " (the value goes after '=', not after a space)";
            return fail(error, line);
        }
        Option given;
        given.given = true;
        // A bare option carries "1" as its value, and has_equals is false for it.
        given.value = optarg != nullptr ? optarg : "1";
        given.has_equals = optarg != nullptr;
        given.has_value = optarg != nullptr && *optarg != '\0';
        switch (id) {
        case kJsonId: o.json = given; break;
        case kOutputId: o.output = given; break;
        case kGetId: o.get = given; break;
        case kAsId:
            o.as = given;
            // Not null here: a missing or empty value was already rejected above.
            o.as_kind = optarg;
            break;
        case kSetId:
        // Sets and removes are kept in the order they were typed.
        case kRemoveId: o.edits.push_back(Edit{id == kRemoveId, optarg}); break;
        case kParentsId: o.parents = given; break;
        case kCheckId: o.check = given; break;
        case kStrictId: o.strict = given; break;
        case kDiffId: o.diff = given; break;
        case kMovieId: o.movie = given; break;
        case kExtractId: o.extract = given; break;
        case kForceId: o.force = given; break;
        case kSalvageId: o.salvage = given; break;
        case kHtmlId: o.html = given; break;
        case kContainerId: o.container = given; break;
        case kReplaceId: o.replace = given; break;
        case kImagesId: o.images = given; break;
        case kFramesId: o.frames = given; break;
        case kExplainId: o.explain = given; break;
        case kSummaryId: o.summary = given; break;
        case kExportId: o.export_ = given; break;
        case kFfmpegId: o.ffmpeg = given; break;
        case kDryRunId: o.dry_run = given; break;
        case kSettingsFromId: o.settings_from = given; break;
        case kVideoId: o.video = given; break;
        case kCodecId: o.codec = given; break;
        case kTrackId: o.track = given; break;
        case kValuesId: o.values = given; break;
        case kVerbosityId:
            // The value is only checked here; the driver reads --verbosity itself.
            if (!is_number(optarg))
                return fail(error, std::string(typed) + ": give a number: --verbosity=N");
            break;
        default: break;
        }
    }
    // After "--", everything is a file name.
    for (int i = optind; i < argc; ++i) files.push_back(args[i]);
    // --settings-from=MOVIE names its one input itself.
    const bool from_movie = mode.input == Input::kSettingsMovie;
    if (from_movie && !files.empty())
        return fail(error, "a file name, '" + std::string(files[0]) +
                               "': --settings-from=MOVIE names the movie and --output=OUT the settings file");
    // The movie named by --settings-from=MOVIE becomes the only file, so the check below finds a
    // file.
    if (from_movie) files.push_back(o.settings_from.value);
    // A mode that takes IN and OUT gets its own count check next.
    if (files.empty() && mode.input != Input::kInAndOut) return fail(error, "name the settings file to work on");
    const bool pair = mode.input == Input::kInAndOut;
    if (pair && files.size() != 2)
        return fail(error, files.size() < 2 ? "name the movie IN and the movie OUT to write"
                                            : "a third file name, '" + std::string(files[2]) + "': --export takes IN and OUT");
    // --diff=OLD takes exactly one NEW file; other one-file modes reject a second name.
    if (files.size() > 1 && !many && !pair) {
        const char *what = mode.input == Input::kOldAndNew ? "--diff=OLD compares with one file, NEW" : "one file at a time";
        return fail(error, "a second file name, '" + std::string(files[1]) + "': " + what);
    }
    // At least one of the edits must be a --set, not only --remove.
    if (o.parents.given && o.edits.end() == std::find_if(o.edits.begin(), o.edits.end(), [](const Edit &e) { return !e.remove; }))
        return fail(error, "--parents goes with --set: --set=PATH=KIND:VALUE --parents");
    if (o.force.given && !o.extract.given && !o.images.given && !o.frames.given && !o.video.given && !pair && !from_movie)
        return fail(error, "--force goes with --extract, --images, --frames, --video, --export or --settings-from: --extract=DIR --force");
    if ((o.codec.given || o.track.given) && !o.video.given)
        return fail(error, std::string(o.codec.given ? "--codec" : "--track") + " goes with --video: --movie --video=OUT " +
                               (o.codec.given ? "--codec=NAME" : "--track=N") + " MOVIE");
    // In an IN-and-OUT mode, --json is accepted only together with --dry-run.
    if (o.json.given && pair && !o.dry_run.given)
        return fail(error, "--json goes with --dry-run: --export=SETTINGS --dry-run --json IN OUT");
    if (o.html.given && o.json.given && mode.run == run_check)
        return fail(error, "--json and --html=REPORT: one form of verdicts at a time");
    if (mode.needs_output && !o.output.given)
        return fail(error, "--output needs a file name: --output=OUT");
    // Not empty here: every input kind has been checked for at least one file by now.
    o.file = files[0];
    o.files = files;
    // Only one of OLD and NEW can be read from standard input.
    if (o.diff.given && std::strcmp(o.diff.value, "-") == 0 && std::strcmp(o.file, "-") == 0)
        return fail(error, "--diff=- -: standard input can be only one of OLD and NEW");
    const bool movie = mode.input == Input::kMovie || (mode.input == Input::kFileOrMovie && o.movie.given);
    // A movie read from standard input must be a regular file, because the movie walk seeks.
    if (movie && std::strcmp(o.file, "-") == 0) {
        // The movie walk seeks: standard input will do when it is a file.
        struct stat st{};
        // A pipe or terminal on standard input fails the S_ISREG test; so does a failing fstat.
        if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
            return fail(error, "--movie reads standard input only from a file ('< MOVIE'), not from a pipe");
        // The "-" is replaced by the library's name for a movie on standard input.
        o.file = kStandardInputMovie;
    }
    *out = o;
    return true;
}
