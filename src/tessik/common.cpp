// common.cpp - output sink, shown paths and error lines of the tool's modes.
#include "tessik/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

bool OutSink::flush() {
    if (ref_ >= 0) {
        // The file layer moves the whole count or fails; its status has no
        // errno, so a failure reads as the nearest one.
        int32_t count = static_cast<int32_t>(buf_.size());
        if (errno_ == 0 && count > 0) {
            const OSErr err = FSWrite(ref_, &count, buf_.data());
            if (err == dskFulErr) errno_ = ENOSPC;
            else if (err < 0) errno_ = EIO;
        }
        buf_.clear();
        return errno_ == 0;
    }
    size_t done = 0;
    while (errno_ == 0 && done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    buf_.clear();
    return errno_ == 0;
}

std::string shown_path(const char *path) {
    if (path == nullptr) return std::string();
    char *shown = nr_printable_path(path);
    if (shown == nullptr) return std::string("(no memory for the path)");
    std::string out(shown);
    std::free(shown);
    return out;
}

void tool_error(const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "tessik: %s\n", text);
}

int output_failed(int error) {
    tool_error("could not write the output: %s", std::strerror(error));
    return 1;
}

void advise_large_block(void *block, size_t size) {
    constexpr uintptr_t kPage = 4096;
    if (block == nullptr || size < (4u << 20)) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
}
