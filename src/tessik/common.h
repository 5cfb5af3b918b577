// common.h - what the tool's modes share: output to a descriptor in large
// pieces that remembers a failed write, owners for what the library hands
// out, and the one-line error of a mode.
#ifndef TESSIK_COMMON_H
#define TESSIK_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "pellorkit.h"

// Data written by a mode: gathered and written in large pieces with
// write(2), bypassing stdio. A failed write is remembered (failed(),
// error()) and later writes are dropped; flush() tells whether everything
// so far reached the descriptor. writer() hands the library a writer that
// goes to the same descriptor, after what is gathered here.
class OutSink {
public:
    explicit OutSink(int fd) : fd_(fd) { buf_.reserve(kChunk + 4096); }
    ~OutSink() { flush(); }
    OutSink(const OutSink &) = delete;
    OutSink &operator=(const OutSink &) = delete;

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
    const NRWriter *writer() { return &writer_; }

private:
    static int write_through(void *context, const char *bytes, size_t size);
    bool write_all(const char *bytes, size_t size);

    static constexpr size_t kChunk = 256 * 1024;
    int fd_;
    int errno_ = 0;
    std::string buf_;
    NRWriter writer_{write_through, this};
};

// Owns a string the library handed out.
struct Text {
    char *p = nullptr;
    Text() = default;
    explicit Text(char *text) : p(text) {}
    ~Text() { std::free(p); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const char *c_str() const { return p != nullptr ? p : ""; }
    bool empty() const { return p == nullptr || *p == '\0'; }
    char **out() {
        std::free(p);
        p = nullptr;
        return &p;
    }
};

// Owns a container that the library loaded.
struct Document {
    QTAtomContainer c = nullptr;
    int32_t form = kNRFormContainer;
    int status = 1;  // the exit status after a failed load_document(): 2 for a movie
    // Set by a caller that takes a movie file as it is: load_document()
    // then fails on one without a word, with `movie` set.
    bool takes_movie = false;
    bool movie = false;
    Document() = default;
    ~Document() { nr_document_dispose(c); }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    bool was_json() const { return form == kNRFormJSON; }
};

// Owns a parsed path.
struct AtomPath {
    NRAtomPath p{nullptr, 0};
    AtomPath() = default;
    ~AtomPath() { nr_path_dispose(&p); }
    AtomPath(const AtomPath &) = delete;
    AtomPath &operator=(const AtomPath &) = delete;
};

// The settings document a mode works on, handed to it by the driver: the
// file named on the command line, or a container already read from
// elsewhere (one container of a movie, movie_edit.cpp) with its family and
// the way an edit of it is written back.
struct Source {
    // The file ("-": standard input); for a held container, its label as
    // messages show it and as a JSON document's `file` names it.
    const char *name = nullptr;
    QTAtomContainer held = nullptr;  // not owned; NULL: the document is the file `name`
    int32_t family = kNRFamilyUnknown;  // the family its place gives (unknown: its own atoms tell)
    // Writes an edited held container back where it came from; false after
    // the error line (ending with `tail`).
    std::function<bool(QTAtomContainer container, const char *tail)> save_back;

    Source() = default;
    explicit Source(const char *file) : name(file) {}
};

// The start of a page of ours, up to its title: the policy that lets
// nothing load and only the one script and style named by these digests
// (base64 SHA-256) run, then the viewport and colour scheme.
void put_page_start(std::string &b, const char *script_sha256, const char *style_sha256);

// The source's name as lines show it (see shown_path); a held container's
// label is shown as it is.
std::string shown_name(const Source &in);


// Loads the source's document into *doc: a copy of a held container, or the
// file as load_document(path) reads it; false with the error line printed.
bool load_document(const Source &in, Document *doc);

// Saves the edited document: into OUT when `out_path` is given, else back
// where it came from (the file replaced in one step, or the held
// container's save_back); false with the error printed.
bool save_document(const Source &in, QTAtomContainer container, const char *out_path, const char *tail);

// Loads either form of the file named by `path` ("-": standard input, read
// to its end) into *doc; false with the error line printed ("tessik: PATH:
// reason") when it cannot, or when the file is a movie ("this is a movie;
// try --movie", doc->status 2).
bool load_document(const char *path, Document *doc);

// The first `count` steps of the path as the user could type it again.
std::string path_string(const NRAtomPath &path, int32_t count);
// "the root", or the path in quotes.
std::string quoted_path(const NRAtomPath &path, int32_t count);

// True, with the error line printed, when OUT is the input file itself
// (the same device and inode; "-" for standard input) and would be written
// in another form than the input's: the input would be lost.
bool refuse_other_form(const char *in_path, int32_t in_form, const char *out_path, int32_t out_form);

// Writes the container's JSON document (its `file` member is `label`) to
// OUT: "-", /dev/stdout or another character device as a stream, any other
// name replaced in one step. Returns 0, 1 for a damaged container (the
// document is still written, with its damage), or 2 with the error printed
// when the file could not be written.
int write_document_file(QTAtomContainer container, const char *label, const char *out_path,
                        int32_t form = kNRJsonLossless);

// Saves the container to OUT, replacing it in one step ("-": its bytes on
// standard output, unless that is a terminal); false with the
// error printed ("could not save: REASON" and `tail`) when it cannot.
bool save_container_or_say(QTAtomContainer container, const char *out_path, const char *tail);

// A path as the tool shows it in any line it prints: control bytes and
// bytes that are not valid UTF-8 are escaped, so a file name cannot forge
// lines or drive the terminal.
std::string shown_path(const char *path);
// Walks the movie at `path` for a movie mode: 0 with *scan filled (damage
// in it is no failure); 1 after "cannot read PATH: why"; 2 after "PATH: not
// a movie: it is a settings file" (or "a JSON document"), *scan empty.
int open_movie_or_say(const char *path, NrMovieScan *scan);
// Whether a scan's file has a top-level movie atom: a movie, not a settings
// file that happens to walk as top-level atoms.
bool scan_has_movie(const NrMovieScan &scan);

// The path a movie mode reads when the user gave "-" (standard input from a
// file): the walk needs a name to open, but messages say "-", as typed.
extern const char kStandardInputMovie[];

// `units` of a time scale in seconds, as a JSON number with at most six
// decimals ("0.066667", "2"); empty for no time scale.
std::string seconds_text(int64_t units, int32_t scale);

// Why the library cannot decode or write pictures (on a build without
// libavcodec, or where its libraries cannot be loaded), in its own words.
std::string no_pictures_reason();
// Opens sprite track `number` of the scanned movie for drawing, with what
// the walk read of it in *info; NULL after "MOVIE, track N: why".
NRSpriteTrack open_sprite_track_or_say(const NrMovieScan &scan, int32_t number, const std::string &shown,
                                       NRMovieTrackInfo *info);
// The line for sprites that a frame left out (none for 0).
void say_left_out(const std::string &shown, int32_t track, uint32_t sample, int32_t left_out);
// What a movie's sprite tracks could not be drawn as the movie shows them
// (kNRCannotDraw* bits), one line each, once for the movie.
void say_cannot_draw(const std::string &shown, uint32_t cannot);

// The checks before a mode that reads `input` writes OUT: OUT is not the
// input itself, and is not there unless `force`; "-" (standard output)
// passes. False after the one line.
bool out_allowed(const char *input, const char *out, bool force);

// A new empty file beside OUT (in its folder, so that a rename stays on one
// file system), named ".NAME.tessik-XXXXXX", with the permissions a new
// file would have: 0 with *temp its path, or the errno value.
int make_temporary_beside(const char *out, std::string *temp);
// Renames the finished temporary file to OUT; without `replace`, an OUT
// that appeared meanwhile is left alone (EEXIST). 0 or the errno value.
int move_into_place(const std::string &temp, const char *out, bool replace);

// Prints "tessik: " and the formatted text as one line on standard error.
void tool_error(const char *format, ...) NR_PRINTF_LIKE(1, 2);

// Prints the error line for a failed write to standard output and gives the
// exit status 1; use at the end of a mode whose sink failed.
int output_failed(int error);

#endif
