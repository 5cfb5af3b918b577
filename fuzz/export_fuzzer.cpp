// export_fuzzer - the export settings of arbitrary bytes: read into their
// record, said in words (lines and JSON) and planned as an ffmpeg command.
// The three must agree on whether the settings can be read; the JSON must
// parse; the plan's vector must name ffmpeg first and the output last, hold
// no empty or missing argument, take neither file name for an option, and
// come back whole from its shell line and its JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace {

// Prints what broke on standard error and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "export_fuzzer: %s\n", what);
    std::abort();
}

// File names a user may give, odd ones among them; the first byte of the
// input picks a pair.
const char *const kNames[] = {"in.mov", "-in.mov", "a:b.mov", "it's \"odd\"\n$(x).mov", "/abs/in put.mov",
                              "out.mov", "-out.mov", "c:/d.mov", " ", "--"};
// The first input byte picks both names: pick % kNameCount is the input and (pick / kNameCount) %
// kNameCount the output, so a pick of 23 gives "it's \"odd\"\n$(x).mov" as input and "a:b.mov" as
// output.
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Splits a line that nr_shell_quote() made back into its words: plain runs
// and single-quoted runs, '\'' inside quotes. Anything else is a fault.
std::vector<std::string> shell_words(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    // A space closes a word only when one is open, so runs of spaces yield no empty words, while a
    // quoted '' still sets in_word and gives back an empty argument.
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            // A quoted run ends at the very next quote. A quote inside an argument comes out as
            // close, backslash-quote, reopen, and the next branch joins it into the same word, so
            // 'it'\''s' reads back as it's.
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) fail("an unclosed quote in the shell line");
            word.append(line, i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == '\\') {
            if (i + 1 >= line.size() || line[i + 1] != '\'') fail("a backslash outside a quoted quote");
            word += '\'';
            in_word = true;
            ++i;
        } else {
            // Outside quotes only letters, digits and these punctuation marks may stand bare;
            // anything else would need quoting for a shell to take it as written.
            if (std::strchr("_@%+=:,./-", c) == nullptr && !(c >= '0' && c <= '9') &&
                !((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
                fail("an unquoted character that a shell would read");
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

void check_plan(const NRExportPlan &plan, const char *output) {
    // argv must hold argc entries and end in a null at argv[argc]; fewer than four arguments
    // cannot hold ffmpeg, an input and the output.
    if (plan.argc < 4 || plan.argv == nullptr || plan.argv[plan.argc] != nullptr) fail("a vector out of shape");
    if (std::strcmp(plan.argv[0], "ffmpeg") != 0) fail("the vector does not start with ffmpeg");
    std::vector<std::string> args;
    for (int32_t i = 0; i < plan.argc; ++i) {
        if (plan.argv[i] == nullptr || plan.argv[i][0] == '\0') fail("a missing or empty argument");
        args.emplace_back(plan.argv[i]);
    }
    const std::string &last = args.back();
    // The output may be written as given or behind "./"; a name such as "-out.mov" can pass only
    // as "./-out.mov", since the next check refuses a leading dash.
    if (last != output && last != std::string("./") + output) fail("the output is not the last argument");
    if (last[0] == '-') fail("the output would be read as an option");
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        // Every argument right after -i is the input, and it must not begin with a dash either.
        if (args[i] == "-i" && args[i + 1][0] == '-') fail("the input would be read as an option");
    }
    for (int32_t i = 0; i < plan.step_count; ++i) {
        const NRExportStep &s = plan.steps[i];
        if (s.setting == nullptr || s.value == nullptr || s.options == nullptr) fail("a step out of shape");
    }
    char *line = nr_shell_quote(plan.argv, plan.argc);
    if (line == nullptr) fail("no shell line");
    // Quoting and splitting must be exact inverses: same count, order and bytes of every argument.
    if (shell_words(line) != args) fail("the shell line does not give the vector back");
    std::free(line);

    char *json = nr_export_plan_json(&plan, nullptr);
    if (json == nullptr) fail("no JSON of the plan");
    rapidjson::Document d;
    d.Parse(json);
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("argv") || !d["argv"].IsArray() ||
        !d.HasMember("mapping") || !d["mapping"].IsArray())
        fail("the plan's JSON out of shape");
    const auto &argv = d["argv"];
    if (argv.Size() != args.size()) fail("the JSON's vector is not the plan's");
    for (rapidjson::SizeType i = 0; i < argv.Size(); ++i) {
        if (!argv[i].IsString() || args[i] != std::string(argv[i].GetString(), argv[i].GetStringLength()))
            fail("the JSON's vector is not the plan's");
    }
    // The JSON's mapping array has one entry per step of the plan.
    if (d["mapping"].Size() != static_cast<rapidjson::SizeType>(plan.step_count)) fail("the JSON's mapping is not the plan's");
    std::free(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const unsigned pick = data[0];
    // The bytes after the first become the container's block; an input of one byte gives an empty
    // container.
    Handle container = NewHandle(static_cast<Size>(size - 1));
    if (container == nullptr) std::abort();
    if (size > 1) std::memcpy(*container, data + 1, size - 1);

    NRExportSettings settings;
    char *why = nullptr;
    // The read's status is the reference that the summaries and the plan are checked against.
    const int read = nr_export_settings_read(container, &settings, &why);
    if (read != 0 && (why == nullptr || why[0] == '\0')) fail("a failed read without a reason");
    std::free(why);

    // The summary is asked for in both forms, 0 for lines and 1 for JSON; the label holds a quote
    // and a line break, and the JSON form must still parse.
    for (const int32_t json : {0, 1}) {
        char *text = nullptr, *reason = nullptr;
        const int said = nr_settings_summary(container, "fuzz \"label\"\n.st", json, &text, &reason);
        if ((said == 0) != (read == 0)) fail("the summary and the read disagree");
        if (said == 0) {
            const size_t n = text == nullptr ? 0 : std::strlen(text);
            if (n == 0 || text[n - 1] != '\n') fail("a summary without its line end");
            if (json) {
                rapidjson::Document d;
                d.Parse(text);
                if (d.HasParseError() || !d.IsObject() || !d.HasMember("video") || !d.HasMember("sound"))
                    fail("the summary's JSON out of shape");
            }
        } else if (reason == nullptr || reason[0] == '\0') {
            fail("a failed summary without a reason");
        }
        std::free(text);
        std::free(reason);
    }

    const char *input = kNames[pick % kNameCount];
    const char *output = kNames[(pick / kNameCount) % kNameCount];
    // Zeroed so the dispose at the end starts from a known empty plan even when planning fails.
    NRExportPlan plan{};
    char *reason = nullptr;
    // Bit 0x80 of the same pick byte chooses between the overwrite and the progress flag.
    const int planned = nr_export_plan(container, input, output, pick & 0x80 ? kNRExportOverwrite : kNRExportProgress,
                                       &plan, &reason);
    if (planned == 0) {
        if (read != 0) fail("a plan from settings that cannot be read");
        check_plan(plan, output);
    } else if (planned == -1 && (reason == nullptr || reason[0] == '\0')) {
        fail("a refused plan without a reason");
    }
    std::free(reason);
    nr_export_plan_dispose(&plan);
    DisposeHandle(container);
    return 0;
}
