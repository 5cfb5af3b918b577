// check.cpp - --check: every finding of the library's check as one line,
// "FILE: error: ..." or "FILE: warning: ...", on standard output, sorted by
// offset. Implausible bytes are warnings, which --strict makes count.
#include <string>
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

struct Check {
    OutSink *out;
    std::string prefix;  // "FILE: "
    int errors = 0;
    int warnings = 0;

    static int line(void *context, const NRFinding *f) {
        auto *k = static_cast<Check *>(context);
        k->out->put(k->prefix);
        k->out->put(f->error ? "error: " : "warning: ");
        k->out->put(f->text);
        k->out->put('\n');
        ++(f->error ? k->errors : k->warnings);
        return 0;
    }
};

}  // namespace

int run_check(const Options &o, const Source &source) {
    // The verdict of a movie's container, as --json gives one for a file.
    if (source.held != nullptr && o.json.given) return run_check_held(o, source);
    if (o.files.size() > 1 || o.recursive || o.json.given || o.jobs > 0) return run_check_many(o);
    const bool strict = o.strict.given;
    Document in;
    if (!load_document(source, &in)) return in.status;
    OutSink out(STDOUT_FILENO);
    Check k{&out, shown_name(source) + ": "};
    nr_check_container(in.c, source.family, Check::line, &k);
    if (!out.flush()) return output_failed(out.error());
    return k.errors > 0 || (strict && k.warnings > 0) ? 1 : 0;
}
