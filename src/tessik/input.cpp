// input.cpp - the input of every mode: the file's bytes are read once into
// a handle; a container is used as it is, a JSON document is turned into
// the container it describes. The two are told apart by their content.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessik/json.h"

namespace {

// Reads the whole file into a new handle holding the file's *length bytes
// and kJsonPadding NULs after them; 0 or an errno value (EFBIG for 2 GiB or
// more).
int read_file(const char *path, Handle *out, size_t *length) {
    *out = nullptr;
    *length = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return e;
    }
    if (S_ISREG(st.st_mode) && st.st_size > INT32_MAX - static_cast<off_t>(kJsonPadding)) {
        ::close(fd);
        return EFBIG;
    }
    // Pipes and other files without a size grow the handle as they go.
    size_t capacity = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + kJsonPadding : 64 * 1024;
    Handle h = NewHandle(static_cast<Size>(capacity));
    if (h == nullptr) {
        ::close(fd);
        return ENOMEM;
    }
    advise_large_block(*h, capacity);
    size_t used = 0;
    int error = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= static_cast<size_t>(INT32_MAX) - kJsonPadding) {
                error = EFBIG;
                break;
            }
            const size_t most = static_cast<size_t>(INT32_MAX) - kJsonPadding;
            capacity = capacity * 2 > most ? most : capacity * 2;
            SetHandleSize(h, static_cast<Size>(capacity));
            if (MemError() != noErr) {
                error = ENOMEM;
                break;
            }
        }
        const ssize_t n = ::read(fd, *h + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (error != 0) {
        DisposeHandle(h);
        return error;
    }
    // NULs after the bytes, inside the handle, let a document be parsed in
    // place; the caller drops them for a container.
    SetHandleSize(h, static_cast<Size>(used + kJsonPadding));
    if (MemError() != noErr) {
        DisposeHandle(h);
        return ENOMEM;
    }
    std::memset(*h + used, 0, kJsonPadding);
    *out = h;
    *length = used;
    return 0;
}

}  // namespace

int load_input(const char *path, QTAtomContainer *container, bool *was_json, std::string *error) {
    if (container != nullptr) *container = nullptr;
    if (was_json != nullptr) *was_json = false;
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (path == nullptr || container == nullptr) {
        *error = "no input";
        return -1;
    }
    Handle bytes = nullptr;
    size_t size = 0;
    if (const int e = read_file(path, &bytes, &size)) {
        *error = e == EFBIG ? std::string("the file holds 2 GiB or more, too large for a container")
                            : std::string(std::strerror(e));
        return -1;
    }
    if (!json_looks_like_document(*bytes, size)) {
        SetHandleSize(bytes, static_cast<Size>(size));
        *container = bytes;
        return 0;
    }
    if (was_json != nullptr) *was_json = true;
    const int status = json_read_document_in_place(*bytes, size, container);
    DisposeHandle(bytes);
    if (status == 0) return 0;
    // The parse spoilt the text; the message comes from a second reading.
    size_t again = 0;
    if (const int e = read_file(path, &bytes, &again)) {
        *error = std::strerror(e);
        return -1;
    }
    QTAtomContainer unexpected = nullptr;
    if (json_read_document(*bytes, again, &unexpected, error) == 0) {
        QTDisposeAtomContainer(unexpected);
        *error = "the file changed while it was read";
    }
    DisposeHandle(bytes);
    return -1;
}
