// save.cpp - the one safe save: a file is replaced in one step with what a
// producer writes, through the file layer's replacement (only a regular
// file is replaced, a link is followed, the new file is private from its
// first byte and takes the old one's place only when it is whole and on
// the disk). The settings file save, the container save and the JSON save
// all go through replace_file(); nothing here prints.
#include <cerrno>
#include <cstring>
#include <string>

#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"

namespace {

// The writer of a replacement. The file layer moves the whole count or
// fails; its status is kept for the save to hand on, and the producer sees
// the nearest errno.
struct RefWriter {
    int16_t ref;
    OSErr err = noErr;
};

int write_to_ref(void *context, const char *bytes, size_t size) {
    auto *w = static_cast<RefWriter *>(context);
    while (size > 0) {
        const int32_t piece = size > (1u << 30) ? (1 << 30) : static_cast<int32_t>(size);
        int32_t count = piece;
        w->err = FSWrite(w->ref, &count, bytes);
        if (w->err == dskFulErr) return ENOSPC;
        if (w->err != noErr) return EIO;
        bytes += piece;
        size -= static_cast<size_t>(piece);
    }
    return 0;
}

// Why a file could not be replaced: only a regular file is, so a device or
// pipe at the path is refused with the same status as a folder.
std::string replace_words(OSErr err, const char *path) {
    const int kind = err == notAFileErr ? TBPathKind(path, 1) : kTBNoFile;
    if (kind != kTBNoFile && kind != kTBFolder)
        return "not a regular file, which a save does not replace";
    return nr::os_words(err);
}

struct Bytes {
    const char *data;
    size_t size;
};

int write_bytes(void *context, const NRWriter *out) {
    const auto *b = static_cast<const Bytes *>(context);
    return b->size == 0 ? 0 : out->write(out->context, b->data, b->size);
}

struct JsonDocument {
    QTAtomContainer container;
    const char *label;
    int32_t form = kNRJsonLossless;
    int32_t damage = 0;
};

int write_json(void *context, const NRWriter *out) {
    auto *d = static_cast<JsonDocument *>(context);
    const int status = nr_json_write_document_as(d->container, d->label, d->form, out);
    if (status > 0) return status;  // the writer's errno
    d->damage = status;
    return 0;
}

}  // namespace

namespace nr {

OSErr replace_file(const char *path, OSType creator, OSType fileType,
                   int (*produce)(void *context, const NRWriter *out), void *context, const char **step,
                   std::string *why) {
    const char *ignored = nullptr;
    if (step == nullptr) step = &ignored;
    *step = nullptr;
    FSSpec target;
    OSErr err = static_cast<OSErr>(static_cast<uint16_t>(NativePathNameToFSSpec(path, &target, 0)));
    if (err == fnfErr) err = noErr;  // a new file
    if (err != noErr) {
        *step = "NativePathNameToFSSpec";
        *why = replace_words(err, path);
        return err;
    }
    RefWriter writer{-1};
    if ((err = FSpCreateReplacementStep(&target, creator, fileType, &writer.ref, step)) != noErr) {
        if (*step == nullptr) *step = "FSpCreate";
        *why = replace_words(err, path);
        return err;
    }
    const NRWriter out{write_to_ref, &writer};
    const int produced = produce(context, &out);
    if (produced != 0) {
        FSClose(writer.ref);  // abandons the replacement: the file stays as it was
        *step = "FSWrite";
        if (writer.err != noErr) {
            *why = os_words(writer.err);
            return writer.err;
        }
        *why = produced > 0 ? std::strerror(produced) : "the content could not be made";
        return produced > 0 ? static_cast<OSErr>(ioErr) : static_cast<OSErr>(produced);
    }
    // Pushing the data to the disk and putting the file in place are the
    // close of a plain save.
    if ((err = FSFlushFork(writer.ref)) != noErr) {
        FSClose(writer.ref);
        *step = "FSClose";
        *why = os_words(err);
        return err;
    }
    if ((err = FSCloseReplacing(writer.ref)) != noErr) {
        *step = "FSClose";
        *why = replace_words(err, path);
        return err;
    }
    return noErr;
}

OSErr replace_with_container(QTAtomContainer container, const char *path, const char **step,
                             std::string *why) {
    Bytes bytes{*container, static_cast<size_t>(GetHandleSize(container))};
    return replace_file(path, kSettingsCreator, kSettingsFileType, write_bytes, &bytes, step, why);
}

}  // namespace nr

extern "C" {

int nr_save_file(const char *path, OSType creator, OSType fileType,
                 int (*produce)(void *context, const NRWriter *out), void *context, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (path == nullptr || produce == nullptr) return paramErr;
    std::string why;
    const OSErr err = nr::replace_file(path, creator, fileType, produce, context, nullptr, &why);
    if (err != noErr) nr::set_reason(reason, why);
    return err;
}

int nr_save_container(QTAtomContainer container, const char *path, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (container == nullptr) {
        nr::set_reason(reason, "no container");
        return nilHandleErr;
    }
    if (path == nullptr) return paramErr;
    std::string why;
    const OSErr err = nr::replace_with_container(container, path, nullptr, &why);
    if (err != noErr) nr::set_reason(reason, why);
    return err;
}

int nr_json_save_document(QTAtomContainer container, const char *label, const char *path,
                          int32_t *damage, char **reason) {
    return nr_json_save_document_as(container, label, kNRJsonLossless, path, damage, reason);
}

int nr_json_save_document_as(QTAtomContainer container, const char *label, int32_t form, const char *path,
                             int32_t *damage, char **reason) {
    if (damage != nullptr) *damage = 0;
    JsonDocument d{container, label, form};
    const int status = nr_save_file(path, 0, 0, write_json, &d, reason);
    if (damage != nullptr) *damage = d.damage;
    return status;
}

}  // extern "C"
