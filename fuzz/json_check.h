// json_check.h - what the JSON fuzz targets share: a document written into
// memory through the library's writer, and aborts that name what went wrong.
#ifndef FUZZ_JSON_CHECK_H
#define FUZZ_JSON_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

inline int append_to(void *context, const char *bytes, size_t size) {
    static_cast<std::string *>(context)->append(bytes, size);
    return 0;
}

// The document of the container, as --json writes it; *status gets
// nr_json_write_document's result.
inline std::string json_of(QTAtomContainer container, int *status) {
    std::string text;
    const NRWriter writer{append_to, &text};
    *status = nr_json_write_document(container, "fuzz.st", &writer);
    if (*status > 0) std::abort();
    return text;
}

// nr_json_read with the reason as a string ("" when there is none).
inline int json_read(const std::string_view text, QTAtomContainer *c, std::string *error) {
    char *reason = nullptr;
    const int status = nr_json_read(text.data(), text.size(), c, &reason);
    *error = reason != nullptr ? reason : "";
    std::free(reason);
    return status;
}

// The container's first damage in words, "" for a sound one.
inline std::string damage_words(QTAtomContainer c) {
    char *words = nullptr;
    nr_document_damage(c, &words);
    std::string text = words != nullptr ? words : "";
    std::free(words);
    return text;
}

inline std::string bytes_of(QTAtomContainer c) {
    return c == nullptr ? std::string() : std::string(*c, static_cast<size_t>(GetHandleSize(c)));
}

[[noreturn]] inline void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

#endif
