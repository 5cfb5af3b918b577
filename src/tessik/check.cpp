// check.cpp - --check: every finding of the library's check as one line,
// "FILE: error: ..." or "FILE: warning: ...", on standard output, sorted by
// offset. Implausible bytes are warnings, which --strict makes count. Bytes
// that are no settings file at all get the verdict a batch gives them:
// "FILE: error: not a settings file: ..." and status 2. A movie file is
// checked as a movie, as in a batch: its atoms and tables, and each
// container in it.
#include <string>
#include <unistd.h>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

struct Line {
    bool error;
    std::string text;
};

int keep_line(void *context, const NRFinding *f) {
    static_cast<std::vector<Line> *>(context)->push_back(Line{f->error != 0, f->text});
    return 0;
}

// The lines of the findings and the status they make.
int say_findings(const std::string &prefix, const std::vector<Line> &lines, bool not_settings, bool strict) {
    OutSink out(STDOUT_FILENO);
    int errors = 0;
    int warnings = 0;
    for (const Line &l : lines) {
        out.put(prefix);
        out.put(l.error ? "error: " : "warning: ");
        if (not_settings) out.put("not a settings file: ");
        out.put(l.text);
        out.put('\n');
        ++(l.error ? errors : warnings);
    }
    if (!out.flush()) return output_failed(out.error());
    if (not_settings) return 2;
    return errors > 0 || (strict && warnings > 0) ? 1 : 0;
}

}  // namespace

int run_check(const Options &o, const Source &source) {
    // The verdict of a movie's container, as --json gives one for a file.
    if (source.held != nullptr && o.json.given) return run_check_held(o, source);
    if (o.files.size() > 1 || o.recursive || o.json.given || o.jobs > 0 || o.html.given) return run_check_many(o);
    const bool strict = o.strict.given;
    Document in;
    in.takes_movie = true;
    std::vector<Line> lines;
    const std::string name = shown_name(source);
    const std::string prefix = name + ": ";
    if (!load_document(source, &in)) {
        if (!in.movie) return in.status;
        // A movie is walked from its file, which standard input is not.
        if (source.held != nullptr || std::string(source.name) == "-") {
            tool_error("%s: this is a movie, which --check reads from its file: give the file's name", name.c_str());
            return 2;
        }
        Text why;
        const int32_t verdict = nr_check_movie(source.name, keep_line, &lines, why.out());
        if (verdict < 0) {
            tool_error("%s: %s", name.c_str(), why.c_str());
            return 2;
        }
        return say_findings(prefix, lines, false, strict);
    }
    const int32_t verdict = nr_check_verdict(in.c, source.family, keep_line, &lines);
    return say_findings(prefix, lines, verdict == kNRVerdictNotSettings, strict);
}
