// settings_file.cpp - loading a settings file (one atom container, byte for
// byte, filling the file's data) into a container, and saving one.
//
// A path that names a stream (a pipe, a FIFO, a character device such as
// /dev/stdin) is read to its end, in growing pieces, up to the same limit as
// a file, 2 GiB less one byte, and no further.
//
// Saving never goes through a moment with no file: the container is written
// to a replacement in the target's folder (see FSpCreateReplacement: private
// from its first byte, with the old file's permissions, attributes, owner and
// group), flushed to the disk and renamed over the target in one step.
// Whatever fails, the old file stays as it was and the replacement goes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"
#include "pellorkit/core/status.h"

namespace {

// The most a container may hold, from a file or a stream.
constexpr int32_t kLimit = INT32_MAX;
// The first piece of a stream; the block then doubles (up to the limit),
// so that a long stream costs few copies where a grown block must move.
constexpr int32_t kFirstPiece = 64 * 1024;

// Reads a stream to its end into a new handle that fits it exactly. Past
// the limit: fileTooBigErr, reported, with no handle.
OSErr read_stream(int16_t ref, Handle *out) {
    *out = nullptr;
    Handle h = NewHandle(kFirstPiece);
    if (h == nullptr) {
        NR_ERROR("NewHandle");
        return MemError();
    }
    int32_t have = 0;
    OSErr err = noErr;
    for (;;) {
        int32_t room = GetHandleSize(h) - have;
        if (room == 0) {
            if (have == kLimit) {
                // Full at the limit: one more byte is one too many.
                char probe = 0;
                int32_t one = 1;
                err = FSRead(ref, &one, &probe);
                if (err == eofErr && one == 0) {
                    err = noErr;
                } else if (err == noErr) {
                    err = fileTooBigErr;
                    NR_ERROR("nr_file_to_atom_container: 2 GiB or more");
                } else {
                    NR_ERROR("FSRead");
                }
                break;
            }
            const int32_t grown = kLimit - have < have ? kLimit : 2 * have;
            SetHandleSize(h, grown);
            if ((err = MemError()) < 0) {
                NR_ERROR("SetHandleSize");
                break;
            }
            room = grown - have;
        }
        int32_t count = room;
        err = FSRead(ref, &count, *h + have);
        have += count;
        if (err == eofErr) {
            err = noErr;
            break;
        }
        if (err < 0) {
            NR_ERROR("FSRead");
            break;
        }
    }
    if (err != noErr) {
        DisposeHandle(h);
        return err;
    }
    SetHandleSize(h, have);  // shrinking cannot fail
    *out = h;
    return noErr;
}

}  // namespace

extern "C" {

// On success *container is a new container that the caller disposes of; on
// failure it is NULL and the failed call has been reported. A NULL place for
// the container is a paramErr, and nothing is opened.
int nr_file_to_atom_container(const char *path, QTAtomContainer *container) {
    if (container == nullptr) {
        NR_ERROR("nr_file_to_atom_container: no place for the container");
        return paramErr;
    }
    QTAtomContainer handle = nullptr;
    int16_t ref = -1;
    FSSpec spec;
    int32_t length = 0;
    Boolean stream = 0;

    OSErr err = status16(NativePathNameToFSSpec(path, &spec, 0));
    if (err < 0) {
        NR_ERROR("NativePathNameToFSSpec");
    } else if ((err = FSpOpenDF(&spec, fsRdPerm, &ref)) < 0) {
        ref = -1;
        NR_ERROR("FSpOpenDF");
    } else if ((err = FSIsStream(ref, &stream)) < 0) {
        NR_ERROR("FSIsStream");
    } else if (stream) {
        err = read_stream(ref, &handle);
    } else if ((err = GetEOF(ref, &length)) < 0) {
        NR_ERROR("GetEOF");
    } else if (handle = NewHandleClear(length), (err = MemError()) < 0) {
        NR_ERROR("NewHandleClear");
    } else if ((err = FSRead(ref, &length, *handle)) < 0) {
        NR_ERROR("FSRead");
    }
    if (ref != -1) {
        const OSErr close_err = FSClose(ref);
        if (err == noErr) err = close_err;
    }
    if (err != noErr) {
        if (handle != nullptr) QTDisposeAtomContainer(handle);
        handle = nullptr;
    }
    *container = handle;
    return err;
}

// A failure is reported under the name of the plain save's step it belongs
// to: "FSpCreate" (making the new file), "FSpOpenDF" (opening it),
// "FSWrite", "FSClose" (flushing it and putting it in place).
int nr_atom_container_to_file(QTAtomContainer container, const char *path) {
    // No container is no empty file: the old one must stay.
    GetHandleSize(container);
    const OSErr err = MemError();
    if (err < 0) {
        NR_ERROR("GetHandleSize");
        return err;
    }
    const char *step = nullptr;
    std::string why;
    const OSErr saved = status16(nr::replace_with_container(container, path, &step, &why));
    if (saved < 0) NR_ERROR(step != nullptr ? step : "FSClose");
    return saved;
}

int nr_file_exists(const char *path) {
    FSSpec spec;
    const OSErr err = status16(NativePathNameToFSSpec(path, &spec, 0));
    if (err != noErr) return err;
    FInfo info;
    return FSpGetFInfo(&spec, &info);
}

}  // extern "C"
