// json_interim.cpp - INTERIM, delete when the JSON branch lands: load_input
// for container files only, and JSON calls that fail with a clear error, so
// that the verbs link before the JSON code is merged.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tessik/json.h"

int json_write_document(OutSink &out, QTAtomContainer, const char *) {
    out.put("{\"error\": \"JSON output is not in this build\"}\n");
    return -1;
}

int json_write_atom(OutSink &out, QTAtomContainer, QTAtom, int32_t, int) {
    out.put("{\"error\": \"JSON output is not in this build\"}");
    return -1;
}

int json_read_document(const char *, size_t, QTAtomContainer *container, std::string *error) {
    *container = nullptr;
    *error = "JSON input is not in this build";
    return -1;
}

bool json_looks_like_document(const char *bytes, size_t length) {
    size_t i = 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    return i < length && bytes[i] == '{';
}

int load_input(const char *path, QTAtomContainer *container, bool *was_json, std::string *error) {
    *container = nullptr;
    *was_json = false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    ::close(fd);
    if (nr_file_to_atom_container(path, container) < 0) {
        *container = nullptr;
        *error = "cannot be read as a settings file";
        return -1;
    }
    if (json_looks_like_document(**container, static_cast<size_t>(GetHandleSize(*container)))) {
        QTDisposeAtomContainer(*container);
        *container = nullptr;
        *error = "JSON input is not in this build";
        return -1;
    }
    return 0;
}
