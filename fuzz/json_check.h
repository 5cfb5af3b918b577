// json_check.h - what the JSON fuzz targets share: a document written into
// memory through the tool's sink, and aborts that name what went wrong.
#ifndef FUZZ_JSON_CHECK_H
#define FUZZ_JSON_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tessik/json.h"

// The document of the container, as --json writes it; *status gets
// json_write_document's result.
inline std::string json_of(QTAtomContainer container, int *status) {
    const int fd = memfd_create("json", 0);
    if (fd < 0) std::abort();
    {
        OutSink sink(fd);
        *status = json_write_document(sink, container, "fuzz.st");
        if (!sink.flush()) std::abort();
    }
    std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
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
