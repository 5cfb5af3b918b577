// summary.cpp - --summary: a settings file in words, one line per concern,
// or (--json) the same as one JSON object, on standard output.
#include <cstring>
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

int run_summary(const Options &o, const Source &source) {
    Document in;
    if (!load_document(source, &in)) return in.status;
    const std::string shown = shown_name(source);
    Text text;
    Text reason;
    if (nr_settings_summary(in.c, source.name, o.json.given ? 1 : 0, text.out(), reason.out()) != 0) {
        tool_error("%s: %s", shown.c_str(), reason.c_str());
        return 1;
    }
    OutSink out(STDOUT_FILENO);
    out.put(text.c_str());
    if (!out.flush()) return output_failed(out.error());
    return 0;
}
