// json_mode.cpp - the modes around the JSON form. Data goes to standard
// output or to the file of --output, written atomically; every error goes
// to standard error, naming the file and the reason.
#include "tessik/json_mode.h"

#include <cstring>
#include <string>

#include "tessik/common.h"

namespace {

// The verbs and the movie mode have modes of their own, even with --json
// or --output.
bool verb_given(int argc, char *argv[]) {
    for (const char *verb : {"get", "set", "remove", "check", "diff", "movie"}) {
        if (nr_find_arg(argc, argv, verb, nullptr, nullptr)) return true;
    }
    return false;
}

// --json FILE [--output=OUT]
int json_out(const char *path, const char *out_path) {
    Document in;
    if (!load_document(path, &in)) return 1;
    int status = 0;
    if (out_path != nullptr) {
        status = write_document_file(in.c, path, out_path);
        if (status == 2) return 1;
    } else {
        OutSink sink(1);
        status = nr_json_write_document(in.c, path, sink.writer());
        if (status > 0 || !sink.flush()) return output_failed(status > 0 ? status : sink.error());
    }
    if (status != 0) {
        Text words;
        nr_document_damage(in.c, words.out());
        tool_error("%s: damaged container, %s", shown_path(path).c_str(), words.c_str());
    }
    return status == 0 ? 0 : 1;
}

// FILE --output=OUT: the container, from either form, saved by the library.
// A damaged container is not copied: the copy would pass for a sound one.
int container_out(const char *path, const char *out_path) {
    Document in;
    if (!load_document(path, &in)) return 1;
    // A container built from a document is sound by construction.
    Text damage;
    if (!in.was_json() && nr_document_damage(in.c, damage.out()) != 0) {
        tool_error("%s: damaged container, %s; nothing written", shown_path(path).c_str(), damage.c_str());
        return 1;
    }
    return save_container_or_say(in.c, out_path, "") ? 0 : 1;
}

}  // namespace

bool save_container_or_say(QTAtomContainer container, const char *out_path, const char *tail) {
    Text reason;
    if (nr_save_container(container, out_path, reason.out()) != 0) {
        tool_error("%s: could not save: %s%s", shown_path(out_path).c_str(), reason.c_str(), tail);
        return false;
    }
    return true;
}

int write_document_file(QTAtomContainer container, const char *label, const char *out_path) {
    int32_t damage = 0;
    Text reason;
    if (nr_json_save_document(container, label, out_path, &damage, reason.out()) != 0) {
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(), reason.c_str());
        return 2;
    }
    return damage != 0 ? 1 : 0;
}

bool output_has_value(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--output=", 9) == 0) return true;
    }
    return false;
}

int run_json_mode(int argc, char *argv[]) {
    if (verb_given(argc, argv)) return -1;
    const char *path = nullptr;
    if (!nr_find_arg(argc, argv, "1", nullptr, &path)) return -1;
    const bool json = nr_find_arg(argc, argv, "json", nullptr, nullptr) != 0;
    const char *out_path = nullptr;
    const bool output = nr_find_arg(argc, argv, "output", nullptr, &out_path) != 0;
    if (!json && !output) return -1;
    if (output && (!output_has_value(argc, argv) || *out_path == '\0')) {
        tool_error("--output needs a file name: --output=OUT");
        return 1;
    }
    if (json) return json_out(path, output ? out_path : nullptr);
    return container_out(path, out_path);
}
