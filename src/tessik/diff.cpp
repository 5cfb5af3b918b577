// diff.cpp - --diff=OLD NEW: the two files atom by atom, as the library
// compares them; one line per difference on standard output, read as the
// way from OLD to NEW.
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

int print_difference(void *context, const NRDifference *d) {
    auto *out = static_cast<OutSink *>(context);
    out->put(d->mark);
    out->put(' ');
    out->put(d->path);
    out->put(d->text);
    out->put('\n');
    return 0;
}

// Loads one file and makes sure it is sound; false (with the error line
// printed) when it cannot be read or is damaged.
bool load_sound(const Source &source, Document *doc) {
    if (!load_document(source, doc)) return false;
    Text words;
    if (nr_document_damage(doc->c, words.out()) != 0) {
        tool_error("%s: damaged container, %s; run tessik --check on it", shown_name(source).c_str(), words.c_str());
        return false;
    }
    return true;
}

}  // namespace

int run_diff(const Options &o, const Source &source) { return diff_sources(Source(o.diff.value), source); }

int diff_sources(const Source &other, const Source &source) {
    Document a;
    Document b;
    if (!load_sound(source, &a) || !load_sound(other, &b)) return 2;
    OutSink out(STDOUT_FILENO);
    Text why;
    // A container of a movie (--container) is read in the family its place
    // gives it, and so is the file it is compared with: the same kind of
    // container, kept apart or edited.
    const int32_t family = source.family;
    const int status = nr_diff_documents_in_families(b.c, a.c, family, family, print_difference, &out, why.out());
    if (status < 0) {
        tool_error("%s", why.c_str());
        return 2;
    }
    if (!out.flush()) {
        output_failed(out.error());
        return 2;
    }
    return status == 1 ? 1 : 0;
}
