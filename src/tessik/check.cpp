// check.cpp - --check: every finding of the library's check as one line,
// "FILE: error: ..." or "FILE: warning: ...", on standard output, sorted by
// offset. Implausible bytes are warnings, which --strict makes count. Bytes
// that are no settings file at all get the verdict a batch gives them:
// "FILE: error: not a settings file: ..." and status 2.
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

}  // namespace

int run_check(const Options &o, const Source &source) {
    // The verdict of a movie's container, as --json gives one for a file.
    if (source.held != nullptr && o.json.given) return run_check_held(o, source);
    if (o.files.size() > 1 || o.recursive || o.json.given || o.jobs > 0 || o.html.given) return run_check_many(o);
    const bool strict = o.strict.given;
    Document in;
    if (!load_document(source, &in)) return in.status;
    std::vector<Line> lines;
    const int32_t verdict = nr_check_verdict(in.c, source.family, keep_line, &lines);
    OutSink out(STDOUT_FILENO);
    const std::string prefix = shown_name(source) + ": ";
    int errors = 0;
    int warnings = 0;
    for (const Line &l : lines) {
        out.put(prefix);
        out.put(l.error ? "error: " : "warning: ");
        if (verdict == kNRVerdictNotSettings) out.put("not a settings file: ");
        out.put(l.text);
        out.put('\n');
        ++(l.error ? errors : warnings);
    }
    if (!out.flush()) return output_failed(out.error());
    if (verdict == kNRVerdictNotSettings) return 2;
    return errors > 0 || (strict && warnings > 0) ? 1 : 0;
}
