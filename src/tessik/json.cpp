// json.cpp - the modes around the JSON form: a container as a JSON document
// (--json), and either form saved as a container (FILE --output=OUT). Data
// goes to standard output or to the file of --output, replaced in one step;
// every error goes to standard error, naming the file and the reason.
#include "tessik/common.h"
#include "tessik/modes.h"

int run_json(const Options &o) {
    Document in;
    if (!load_document(o.file, &in)) return in.status;
    int status = 0;
    if (o.output.given) {
        if (refuse_other_form(o.file, in.form, o.output.value, kNRFormJSON)) return 1;
        status = write_document_file(in.c, o.file, o.output.value);
        if (status == 2) return 1;
    } else {
        OutSink sink(1);
        status = nr_json_write_document(in.c, o.file, sink.writer());
        if (status > 0 || !sink.flush()) return output_failed(status > 0 ? status : sink.error());
    }
    if (status != 0) {
        Text words;
        nr_document_damage(in.c, words.out());
        tool_error("%s: damaged container, %s", shown_path(o.file).c_str(), words.c_str());
    }
    return status == 0 ? 0 : 1;
}

// A damaged container is not copied: the copy would pass for a sound one.
int run_convert(const Options &o) {
    Document in;
    if (!load_document(o.file, &in)) return in.status;
    if (refuse_other_form(o.file, in.form, o.output.value, kNRFormContainer)) return 1;
    // A container built from a document is sound by construction.
    Text damage;
    if (!in.was_json() && nr_document_damage(in.c, damage.out()) != 0) {
        tool_error("%s: damaged container, %s; nothing written", shown_path(o.file).c_str(), damage.c_str());
        return 1;
    }
    return save_container_or_say(in.c, o.output.value, "") ? 0 : 1;
}
