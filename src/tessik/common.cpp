// common.cpp - output sink, owners, shown paths and error lines of the
// tool's modes, and the streams they read and write: "-" as standard input
// or output, and character devices for the outputs that are streams.
#include "tessik/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes until every byte has gone out, retrying on EINTR and carrying on after short writes. The
// first other failure is kept in errno_, and it is sticky: any later call writes nothing and
// returns false.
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

// The buffer is cleared even when the write fails, so bytes gathered after an error are dropped,
// not kept for a retry. The result reports any error met so far, not only one from this write.
bool OutSink::flush() {
    write_all(buf_.data(), buf_.size());
    buf_.clear();
    return errno_ == 0;
}

// Returns 0 on success or the recorded errno, the form a writer callback gives. For example,
// write_document_file passes out.writer() to the library.
int OutSink::write_through(void *context, const char *bytes, size_t size) {
    auto *sink = static_cast<OutSink *>(context);
    // What this sink gathered goes first, so the order stays the calls'.
    if (!sink->flush()) return sink->errno_;
    return sink->write_all(bytes, size) ? 0 : sink->errno_;
}

namespace {

// Reads all of standard input into *bytes; false with the reason when it
// cannot be read, or holds as much as a settings file may or more.
bool read_standard_input(std::string *bytes, std::string *why) {
    char block[64 * 1024];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            *why = std::strerror(errno);
            return false;
        }
        // The limit is checked before appending, so the string never grows past kNRDocumentLimit.
        // Because the test is >=, input of exactly the limit is refused too.
        if (bytes->size() + static_cast<size_t>(n) >= static_cast<size_t>(kNRDocumentLimit)) {
            *why = "the input holds 2 GiB or more, more than a settings file may";
            return false;
        }
        bytes->append(block, static_cast<size_t>(n));
    }
}

// The descriptor that a stream output names, opened for writing: 1 for "-"
// and /dev/stdout, 2 for /dev/stderr, else a new descriptor on a character
// device. -1 when the name is not a stream (it is then saved as a file);
// -2 with *why when the device cannot be opened.
int open_stream_output(const char *path, std::string *why) {
    // These names map to the process's own descriptors without opening anything, so the caller
    // must not close them. write_document_file closes only descriptors above 2.
    if (std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdout") == 0) return STDOUT_FILENO;
    if (std::strcmp(path, "/dev/stderr") == 0) return STDERR_FILENO;
    struct stat st{};
    // A path that does not exist fails stat and so counts as no stream. A new output name is then
    // saved as a file, not refused.
    if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    // O_NOCTTY keeps a terminal device opened here from becoming the controlling terminal.
    const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -2;
    }
    return fd;
}

}  // namespace

namespace {

// False, with the error line printed and the status 2, when what was loaded
// as a (damaged) container is a movie: the user wanted --movie.
bool settings_kind(const char *path, Document *doc) {
    // Only a container form is probed for movie atoms; a JSON document always passes.
    if (doc->form != kNRFormContainer || nr_document_kind(*doc->c, nr_document_size(doc->c)) != kNRKindMovie)
        return true;
    // Status 2 and the movie flag let a caller that set takes_movie go on to walk the movie, as
    // run_check does. Without takes_movie, the error line is printed here instead.
    doc->movie = true;
    doc->status = 2;
    if (!doc->takes_movie) tool_error("%s: this is a movie; try --movie", shown_path(path).c_str());
    return false;
}

}  // namespace

// A held source's name is shown as given; only file names go through shown_path.
std::string shown_name(const Source &in) { return in.held != nullptr ? std::string(in.name) : shown_path(in.name); }

bool load_document(const Source &in, Document *doc) {
    if (in.held == nullptr) return load_document(in.name, doc);
    // The status is set to 1 before any step can fail, so every false return leaves 1 unless
    // settings_kind raises it to 2.
    doc->status = 1;
    Text reason;
    const int32_t size = nr_document_size(in.held);
    if (nr_read_document(*in.held, static_cast<size_t>(size), &doc->c, &doc->form, reason.out()) != 0) {
        tool_error("%s: %s", in.name, reason.c_str());
        return false;
    }
    return true;
}

bool save_document(const Source &in, QTAtomContainer container, const char *out_path, const char *tail) {
    // save_back is used only when no output path was named; an explicit --output always saves to a
    // file.
    if (out_path == nullptr && in.save_back) return in.save_back(container, tail);
    return save_container_or_say(container, out_path != nullptr ? out_path : in.name, tail);
}

bool load_document(const char *path, Document *doc) {
    Text reason;
    doc->status = 1;
    if (std::strcmp(path, "-") == 0) {
        std::string bytes;
        std::string why;
        if (!read_standard_input(&bytes, &why)) {
            tool_error("-: cannot read standard input: %s", why.c_str());
            return false;
        }
        // A zero return with no container is still treated as a failure, so a successful return
        // always leaves doc->c set.
        if (nr_read_document(bytes.data(), bytes.size(), &doc->c, &doc->form, reason.out()) != 0 || doc->c == nullptr) {
            tool_error("-: %s", reason.c_str());
            return false;
        }
        return settings_kind(path, doc);
    }
    if (nr_load_document(path, &doc->c, &doc->form, reason.out()) != 0 || doc->c == nullptr) {
        tool_error("%s: %s", shown_path(path).c_str(), reason.c_str());
        return false;
    }
    return settings_kind(path, doc);
}

// Returns true, with the error printed, only when the forms differ and the output is a regular
// file that is the input itself, matched by device and inode. Stdin's input is matched with fstat,
// so `< f --output f` is caught too. Any stat failure lets the write go ahead.
bool refuse_other_form(const char *in_path, int32_t in_form, const char *out_path, int32_t out_form) {
    if (in_form == out_form || out_path == nullptr || std::strcmp(out_path, "-") == 0) return false;
    struct stat in{};
    struct stat out{};
    const bool in_ok = std::strcmp(in_path, "-") == 0 ? ::fstat(STDIN_FILENO, &in) == 0 : ::stat(in_path, &in) == 0;
    if (!in_ok || ::stat(out_path, &out) != 0 || !S_ISREG(out.st_mode) || in.st_dev != out.st_dev ||
        in.st_ino != out.st_ino)
        return false;
    const char *was = in_form == kNRFormJSON ? "a JSON document" : "a container";
    const char *would = out_form == kNRFormJSON ? "a JSON document" : "a container";
    tool_error("%s: --output names the input, %s; it is not replaced by %s: give another --output",
               shown_path(out_path).c_str(), was, would);
    return true;
}

bool save_container_or_say(QTAtomContainer container, const char *out_path, const char *tail) {
    if (std::strcmp(out_path, "-") == 0) {
        // A container is bytes for a program, not for a screen.
        if (::isatty(STDOUT_FILENO)) {
            tool_error("-: a container is not written to a terminal; redirect standard output%s", tail);
            return false;
        }
        OutSink out(STDOUT_FILENO);
        const int32_t size = nr_document_size(container);
        // An empty or size-less container writes nothing, and the call still succeeds.
        if (size > 0) out.put(std::string_view(*container, static_cast<size_t>(size)));
        if (!out.flush()) {
            output_failed(out.error());
            return false;
        }
        return true;
    }
    Text reason;
    if (nr_save_container(container, out_path, reason.out()) != 0) {
        tool_error("%s: could not save: %s%s", shown_path(out_path).c_str(), reason.c_str(), tail);
        return false;
    }
    return true;
}

int write_document_file(QTAtomContainer container, const char *label, const char *out_path, int32_t form) {
    std::string why;
    const int fd = open_stream_output(out_path, &why);
    if (fd == -2) {
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(), why.c_str());
        return 2;
    }
    if (fd >= 0) {
        int status = 0;
        int error = 0;
        {
            OutSink out(fd);
            status = nr_json_write_document_as(container, label, form, out.writer());
            // A positive status from the writer is an errno and takes precedence. Otherwise a
            // failed flush supplies the error. The inner block ends the sink, flushed, before its
            // descriptor is closed.
            error = status > 0 ? status : out.flush() ? 0 : out.error();
        }
        // Only a descriptor this function opened is closed; standard output and error stay open.
        if (fd > STDERR_FILENO) ::close(fd);
        if (error != 0) {
            tool_error("%s: could not write: %s", shown_path(out_path).c_str(), std::strerror(error));
            return 2;
        }
        // With the bytes written, a negative writer status gives 1, and zero gives 0.
        return status != 0 ? 1 : 0;
    }
    int32_t damage = 0;
    Text reason;
    if (nr_json_save_document_as(container, label, form, out_path, &damage, reason.out()) != 0) {
        tool_error("%s: could not write: %s", shown_path(out_path).c_str(), reason.c_str());
        return 2;
    }
    // Return 1 when the library reports damage.
    return damage != 0 ? 1 : 0;
}

std::string path_string(const NRAtomPath &path, int32_t count) {
    Text text(nr_path_text(&path, count));
    return text.c_str();
}

// A path of zero steps is named "the root"; any other is quoted.
std::string quoted_path(const NRAtomPath &path, int32_t count) {
    return count == 0 ? std::string("the root") : "'" + path_string(path, count) + "'";
}

// Prints six decimals, then trims trailing zeros and a bare point. For example, 1500 units at
// scale 600 gives "2.500000" and then "2.5", and 1200 at 600 gives "2.000000", "2.", then "2". A
// scale of zero or less gives an empty string.
std::string seconds_text(int64_t units, int32_t scale) {
    if (scale <= 0) return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(units) / scale);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

const char kStandardInputMovie[] = "/dev/stdin";

std::string shown_path(const char *path) {
    if (path == nullptr) return std::string();
    // This is a pointer comparison: only the kStandardInputMovie array itself shows as "-". A
    // typed "/dev/stdin" is shown as written.
    if (path == kStandardInputMovie) return "-";
    // Unambiguous (a backslash doubled); only the plain listing keeps
    // nr_printable_path, whose settings file line is fixed.
    char *shown = nr_printable_name(path);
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
    // The first vsnprintf consumes args, so a copy is kept for the second pass. The first pass
    // measures and the second formats.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text = "tessik: ";
    if (n > 0) {
        const size_t at = text.size();
        // One extra byte makes room for the terminating NUL that vsnprintf writes; the following
        // resize drops it again. A length of zero or a format error leaves only "tessik: ".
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

namespace {

// The folder and the file name of a path.
std::string folder_of(const std::string &path) {
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".". This keeps the temporary below in the
    // same folder as its target.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int make_temporary_beside(const char *out, std::string *temp) {
    // mkostemp replaces the six X's; the leading dot hides the name in plain listings. The file
    // sits in the target's folder, so the later rename or link stays on one file system.
    std::string name = folder_of(out) + "/." + base_of(out) + ".tessik-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // umask can only be read by setting it, so it is set and then restored. The fchmod then gives
    // the mode an ordinary create would give, in place of mkostemp's owner-only mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    *temp = name;
    return 0;
}

// Without replace, link refuses an existing output with EEXIST, so nothing is overwritten. On
// success the temporary name is removed, leaving only the output.
int move_into_place(const std::string &temp, const char *out, bool replace) {
    if (replace) return ::rename(temp.c_str(), out) == 0 ? 0 : errno;
    if (::link(temp.c_str(), out) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    const int error = errno;
    // A file system without hard links: rename, having looked first.
    if (error == EPERM || error == EOPNOTSUPP || error == EXDEV) {
        struct stat st{};
        // An existing entry, even a dangling link, refuses the move here, as link would have.
        if (::lstat(out, &st) == 0) return EEXIST;
        return ::rename(temp.c_str(), out) == 0 ? 0 : errno;
    }
    return error;
}

void say_left_out(const std::string &shown, int32_t track, uint32_t sample, int32_t left_out) {
    // A count of zero or less says nothing; one gives the singular "sprite".
    if (left_out <= 0) return;
    tool_error("%s, track %d, sample %u: %d %s left out: drawn together, the frame's sprites would draw more "
               "than %d pixels",
               shown.c_str(), track, sample, left_out, left_out == 1 ? "sprite" : "sprites", kNRPictureMostDrawn);
}

void say_cannot_draw(const std::string &shown, uint32_t cannot) {
    // Said once for the movie, whatever the number of samples.
    for (uint32_t bit = 1; bit <= kNRCannotDrawTooMany; bit <<= 1) {
        if ((cannot & bit) != 0) tool_error("%s: not drawn as the movie shows it: %s", shown.c_str(), nr_cannot_draw_text(bit));
    }
}

bool out_allowed(const char *input, const char *out, bool force) {
    // Standard output and a name that does not exist yet are always allowed. The input itself is
    // refused even with --force; any other existing file needs --force.
    if (std::strcmp(out, "-") == 0) return true;
    struct stat out_st{};
    if (::stat(out, &out_st) != 0) return true;
    struct stat input_st{};
    if (::stat(input, &input_st) == 0 && input_st.st_dev == out_st.st_dev && input_st.st_ino == out_st.st_ino) {
        tool_error("%s: OUT is the movie; name another file", shown_path(out).c_str());
        return false;
    }
    if (!force) {
        tool_error("%s: already exists; give --force to replace it", shown_path(out).c_str());
        return false;
    }
    return true;
}

NRSpriteTrack open_sprite_track_or_say(const NrMovieScan &scan, int32_t number, const std::string &shown,
                                       NRMovieTrackInfo *info) {
    NRSpriteTrack track = nullptr;
    Text why;
    // On failure the reason is printed and nullptr returned, with *info left untouched. On success
    // *info is reset before the walk fills it.
    if (nr_sprite_track_open(&scan, number, &track, why.out()) != noErr) {
        tool_error("%s, track %d: %s", shown.c_str(), number, why.c_str());
        return nullptr;
    }
    *info = NRMovieTrackInfo{};
    nr_movie_walk_track(scan.walk, number, info);
    return track;
}

std::string no_pictures_reason() {
    // Encodes a single opaque black pixel as a probe. If the library can write it, the missing
    // part is decoding; otherwise the encoder's own reason is returned.
    uint8_t pixel[4] = {0, 0, 0, 255};
    const NRPicture one{1, 1, pixel};
    uint8_t *png = nullptr;
    size_t size = 0;
    Text why;
    if (nr_picture_to_png(&one, &png, &size, why.out()) == noErr) {
        std::free(png);
        return "the library can write pictures but says it cannot decode them";
    }
    return why.p != nullptr ? why.c_str() : "the library gives no reason";
}


// The policy lets only the inline script and style whose SHA-256 digests are passed run, and
// images load only as data: URLs. The caller must pass the digests of exactly the script and style
// it embeds. The head is left open for the caller to continue.
void put_page_start(std::string &b, const char *script_sha256, const char *style_sha256) {
    b += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-";
    b += script_sha256;
    b += "'; style-src 'sha256-";
    b += style_sha256;
    b += "'; img-src data:; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"color-scheme\" content=\"light dark\">\n";
}
