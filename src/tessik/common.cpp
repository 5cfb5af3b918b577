// common.cpp - output sink, owners, shown paths and error lines of the
// tool's modes.
#include "tessik/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

bool OutSink::write_all(const char *bytes, size_t size) {
    size_t done = 0;
    while (errno_ == 0 && done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    return errno_ == 0;
}

bool OutSink::flush() {
    write_all(buf_.data(), buf_.size());
    buf_.clear();
    return errno_ == 0;
}

int OutSink::write_through(void *context, const char *bytes, size_t size) {
    auto *sink = static_cast<OutSink *>(context);
    // What this sink gathered goes first, so the order stays the calls'.
    if (!sink->flush()) return sink->errno_;
    return sink->write_all(bytes, size) ? 0 : sink->errno_;
}

bool load_document(const char *path, Document *doc) {
    Text reason;
    if (nr_load_document(path, &doc->c, &doc->form, reason.out()) != 0 || doc->c == nullptr) {
        tool_error("%s: %s", shown_path(path).c_str(), reason.c_str());
        return false;
    }
    return true;
}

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

std::string path_string(const NRAtomPath &path, int32_t count) {
    Text text(nr_path_text(&path, count));
    return text.c_str();
}

std::string quoted_path(const NRAtomPath &path, int32_t count) {
    return count == 0 ? std::string("the root") : "'" + path_string(path, count) + "'";
}

std::string shown_path(const char *path) {
    if (path == nullptr) return std::string();
    char *shown = nr_printable_path(path);
    if (shown == nullptr) return std::string("(no memory for the path)");
    std::string out(shown);
    std::free(shown);
    return out;
}

// The whole line, however long (a path of a thousand steps is echoed with
// its reason at the end), in one write.
void tool_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text = "tessik: ";
    if (n > 0) {
        const size_t at = text.size();
        text.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data() + at, static_cast<size_t>(n) + 1, format, again);
        text.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int output_failed(int error) {
    tool_error("could not write the output: %s", std::strerror(error));
    return 1;
}
