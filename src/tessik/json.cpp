// json.cpp - --json: a container as a JSON document, on standard output or
// in the file of --output, replaced in one step; every error goes to
// standard error, naming the file and the reason.
#include "tessik/common.h"
#include "tessik/modes.h"

int run_json(const Options &o, const Source &source) {
    Document in;
    if (!load_document(source, &in)) return in.status;
    int status = 0;
    const int32_t form = o.values.given ? kNRJsonValues : kNRJsonLossless;
    if (o.output.given) {
        if (refuse_other_form(source.name, in.form, o.output.value, kNRFormJSON)) return 1;
        status = write_document_file(in.c, source.name, o.output.value, form);
        if (status == 2) return 1;
    } else {
        OutSink sink(1);
        status = nr_json_write_document_as(in.c, source.name, form, sink.writer());
        if (status > 0 || !sink.flush()) return output_failed(status > 0 ? status : sink.error());
    }
    if (status != 0) {
        Text words;
        nr_document_damage(in.c, words.out());
        tool_error("%s: damaged container, %s", shown_name(source).c_str(), words.c_str());
    }
    return status == 0 ? 0 : 1;
}
