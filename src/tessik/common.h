// common.h - what the tool's modes share: output to a descriptor in large
// pieces that remembers a failed write, and the one-line error of a mode.
#ifndef TESSIK_COMMON_H
#define TESSIK_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pellorkit.h"

// Data written by a mode: gathered and written in large pieces with
// write(2), bypassing stdio. A failed write is remembered (failed(),
// error()) and later writes are dropped; flush() tells whether everything
// so far reached the descriptor.
class OutSink {
public:
    explicit OutSink(int fd) : fd_(fd) { buf_.reserve(kChunk + 4096); }
    // Writes through the file layer to a file it opened (refNum), such as
    // a replacement that FSpCreateReplacement handed out.
    static OutSink to_file(int16_t refNum) {
        OutSink sink(-1);
        sink.ref_ = refNum;
        return sink;
    }
    ~OutSink() { flush(); }
    OutSink(const OutSink &) = delete;
    OutSink &operator=(const OutSink &) = delete;
    OutSink(OutSink &&) = default;

    void put(std::string_view s) {
        buf_.append(s.data(), s.size());
        if (buf_.size() >= kChunk) flush();
    }
    void put(char c) {
        buf_.push_back(c);
        if (buf_.size() >= kChunk) flush();
    }
    // The buffer itself, for printers that format in place; call maybe_flush()
    // after appending.
    std::string &buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kChunk) flush();
    }
    bool flush();
    bool failed() const { return errno_ != 0; }
    int error() const { return errno_; }

private:
    static constexpr size_t kChunk = 256 * 1024;
    int fd_;
    int16_t ref_ = -1;
    int errno_ = 0;
    std::string buf_;
};

// Asks the kernel to back a large block with huge pages where it can (a
// hint: a block of many megabytes that is filled once then costs a few
// hundred page faults instead of tens of thousands). Small blocks are left
// alone.
void advise_large_block(void *block, size_t size);

// A path as the tool shows it in any line it prints: control bytes and
// bytes that are not valid UTF-8 are escaped, so a file name cannot forge
// lines or drive the terminal.
std::string shown_path(const char *path);

// Prints "tessik: " and the formatted text as one line on standard error.
void tool_error(const char *format, ...) NR_PRINTF_LIKE(1, 2);

// Prints the error line for a failed write to standard output and gives the
// exit status 1; use at the end of a mode whose sink failed.
int output_failed(int error);

#endif
