// convert.cpp - FILE --output=OUT: either form saved as a container in OUT,
// replaced in one step ("-": its bytes on standard output).
#include "tessik/common.h"
#include "tessik/modes.h"

// A damaged container is not copied: the copy would pass for a sound one.
int run_convert(const Options &o, const Source &source) {
    Document in;
    if (!load_document(source, &in)) return in.status;
    if (refuse_other_form(source.name, in.form, o.output.value, kNRFormContainer)) return 1;
    // A container built from a document is sound by construction.
    Text damage;
    if (!in.was_json() && nr_document_damage(in.c, damage.out()) != 0) {
        tool_error("%s: damaged container, %s; nothing written", shown_name(source).c_str(), damage.c_str());
        return 1;
    }
    return save_container_or_say(in.c, o.output.value, "") ? 0 : 1;
}
