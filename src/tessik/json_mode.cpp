// json_mode.cpp - the modes around the JSON form. Data goes to standard
// output or to the file of --output, written atomically; every error goes
// to standard error, naming the file and the reason. The report of a JSON
// document is the driver's report of the container it describes.
#include "tessik/json_mode.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pellorkit.h"
#include "tessik/json.h"
#include "tessik/listing.h"

namespace {

// The verbs and the movie mode have modes of their own, even with --json
// or --output.
bool verb_given(int argc, char *argv[]) {
    for (const char *verb : {"get", "set", "remove", "check", "diff", "movie"}) {
        if (nr_find_arg(argc, argv, verb, nullptr, nullptr)) return true;
    }
    return false;
}

// The operating system's words for a status of the library's save.
const char *save_reason(int status) {
    switch (status) {
    case fnfErr:
    case dirNFErr: return std::strerror(ENOENT);
    case permErr: return std::strerror(EACCES);
    case dskFulErr: return std::strerror(ENOSPC);
    case wPrErr: return std::strerror(EROFS);
    case bdNamErr: return std::strerror(ENAMETOOLONG);
    case notAFileErr: return std::strerror(EISDIR);
    case fileTooBigErr: return std::strerror(EFBIG);
    case memFullErr: return std::strerror(ENOMEM);
    case tmfoErr: return std::strerror(EMFILE);
    default: return std::strerror(EIO);
    }
}

// Why a file could not be replaced: the save replaces only a regular file,
// so a device or pipe at OUT is refused with the same status as a folder.
std::string replace_reason(int status, const char *out_path) {
    struct stat st {};
    if (status == notAFileErr && ::stat(out_path, &st) == 0 && !S_ISDIR(st.st_mode))
        return "not a regular file, which a save does not replace";
    return save_reason(status);
}

int save_container(QTAtomContainer container, const char *out_path) {
    std::string reason;
    if (save_container_file(container, out_path, &reason) < 0) {
        tool_error("%s: could not save: %s", shown_path(out_path).c_str(), reason.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int write_document_file(QTAtomContainer container, const char *label, const char *out_path) {
    // The file layer's replacement, as the library's save uses it: only a
    // regular file is replaced, a link is followed, the new file is private
    // from its first byte and only takes OUT's place when it is whole.
    FSSpec target;
    OSErr err = NativePathNameToFSSpec(out_path, &target, 0);
    if (err == fnfErr) err = noErr;
    int16_t ref = -1;
    if (err == noErr) err = FSpCreateReplacement(&target, 0, 0, &ref);
    if (err != noErr) {
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(),
                   replace_reason(err, out_path).c_str());
        return 1;
    }
    int status = 0;
    int error = 0;
    {
        OutSink sink = OutSink::to_file(ref);
        status = json_write_document(sink, container, label);
        if (!sink.flush()) error = sink.error();
    }
    if (error == 0 && FSFlushFork(ref) != noErr) error = EIO;
    if (error != 0) {
        FSClose(ref);  // abandons the replacement: OUT stays as it was
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(), std::strerror(error));
        return 1;
    }
    if ((err = FSCloseReplacing(ref)) != noErr) {
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(),
                   replace_reason(err, out_path).c_str());
        return 1;
    }
    return status;
}

namespace {

int load_or_say(const char *path, QTAtomContainer *container, bool *was_json = nullptr) {
    std::string error;
    bool json = false;
    if (load_input(path, container, &json, &error) < 0) {
        tool_error("%s: %s", shown_path(path).c_str(), error.c_str());
        return -1;
    }
    if (was_json != nullptr) *was_json = json;
    return 0;
}

// --json FILE [--output=OUT]
int json_out(const char *path, const char *out_path) {
    QTAtomContainer container = nullptr;
    if (load_or_say(path, &container) < 0) return 1;
    int status = 0;
    if (out_path != nullptr) {
        status = write_document_file(container, path, out_path);
    } else {
        OutSink sink(1);
        status = json_write_document(sink, container, path);
        if (!sink.flush()) {
            QTDisposeAtomContainer(container);
            return output_failed(sink.error());
        }
    }
    if (status < 0) {
        tool_error("%s: damaged container, %s", shown_path(path).c_str(), json_damage_words(container).c_str());
    }
    QTDisposeAtomContainer(container);
    return status == 0 ? 0 : 1;
}

// FILE --output=OUT: the container, from either form, saved by the library.
// A damaged container is not copied: the copy would pass for a sound one.
int container_out(const char *path, const char *out_path) {
    QTAtomContainer container = nullptr;
    bool was_json = false;
    if (load_or_say(path, &container, &was_json) < 0) return 1;
    // A container built from a document is sound by construction.
    const std::string damage = was_json ? std::string() : json_damage_words(container);
    if (!damage.empty()) {
        tool_error("%s: damaged container, %s; nothing written", shown_path(path).c_str(), damage.c_str());
        QTDisposeAtomContainer(container);
        return 1;
    }
    const int status = save_container(container, out_path);
    QTDisposeAtomContainer(container);
    return status == 0 ? 0 : 1;
}

}  // namespace

bool output_has_value(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--output=", 9) == 0) return true;
    }
    return false;
}

int save_container_file(QTAtomContainer container, const char *out_path, std::string *reason) {
    const int saved_level = g_verbosity;
    g_verbosity = 0;
    const int status = nr_atom_container_to_file(container, out_path);
    g_verbosity = saved_level;
    if (status < 0) *reason = replace_reason(status, out_path);
    return status < 0 ? status : 0;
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

int json_document_in_place(QTAtomContainer *container, std::string *error) {
    if (container == nullptr || *container == nullptr) return 0;
    const size_t size = static_cast<size_t>(GetHandleSize(*container));
    if (!json_looks_like_document(**container, size)) return 0;
    QTAtomContainer built = nullptr;
    if (json_read_document(**container, size, &built, error) < 0) return -1;
    QTDisposeAtomContainer(*container);
    *container = built;
    return 1;
}
