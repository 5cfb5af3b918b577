// document.cpp - the settings document as a whole: loading either form of a
// settings file (the container's bytes, or its JSON document) through the
// file layer, telling those from a movie, and replacing a file safely with
// anything the library writes.
// Nothing here prints: every failure comes back as a status and a reason.
//
// Loading reads the input once into a handle with kJsonPadding NULs after
// its bytes, so that a JSON document is parsed in place without a copy; a
// container keeps the handle itself, shrunk to its bytes.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "pellorkit/core/sound.h"
#include "pellorkit/document/document.h"
#include "toolbox/byteorder.h"
#include "toolbox/movie_layout.h"
#include "toolbox/toolbox.h"

namespace nr {

bool Sink::flush() {
    if (error_ == 0 && !buf_.empty()) {
        const int e = writer_ != nullptr && writer_->write != nullptr
                          ? writer_->write(writer_->context, buf_.data(), buf_.size())
                          : EBADF;
        if (e != 0) error_ = e;
    }
    buf_.clear();
    return error_ == 0;
}

char *dup(std::string_view text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void set_reason(char **reason, std::string_view text) {
    if (reason != nullptr) *reason = dup(text);
}

int give_bytes(std::string_view value, void **bytes, int32_t *size, char **reason) {
    if (value.empty()) return 0;
    void *block = std::malloc(value.size());
    if (block == nullptr) {
        set_reason(reason, "out of memory for the value");
        return memFullErr;
    }
    std::memcpy(block, value.data(), value.size());
    *bytes = block;
    *size = static_cast<int32_t>(value.size());
    return 0;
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

}  // namespace nr

namespace {

constexpr size_t kPadding = nr::kJsonPadding;
constexpr int32_t kMostBytes = INT32_MAX - static_cast<int32_t>(kPadding);
constexpr char kTooBig[] = "the file holds 2 GiB or more, too large for a container";

}  // namespace

namespace nr {

std::string shown_path(const char *path) {
    if (path == nullptr) return std::string();
    char *shown = nr_printable_name(path);
    if (shown == nullptr) return std::string("(no memory for the path)");
    std::string out(shown);
    std::free(shown);
    return out;
}

// The errno behind a status where the status alone is vague (ioErr for a
// socket is ENXIO, permErr is EACCES or EPERM), else the nearest errno.
std::string os_words(OSErr err) {
    int e = 0;
    switch (err) {
    case fnfErr:
    case dirNFErr: e = ENOENT; break;
    case permErr: e = EACCES; break;
    case dskFulErr: e = ENOSPC; break;
    case wPrErr: e = EROFS; break;
    case bdNamErr: e = ENAMETOOLONG; break;
    case notAFileErr: e = EISDIR; break;
    case fileTooBigErr: return kTooBig;
    case memFullErr: e = ENOMEM; break;
    case tmfoErr: e = EMFILE; break;
    case paramErr: return "not a file, pipe or character device";
    default: e = EIO; break;
    }
    const int system = TBFileLastSystemError();
    if (system != 0 && (err == ioErr || err == permErr)) e = system;
    return std::strerror(e);
}

}  // namespace nr

namespace nr {

OSErr open_whole(const char *path, int16_t *ref, bool *stream, int32_t *known) {
    *ref = -1;
    *stream = false;
    *known = 0;
    FSSpec spec;
    OSErr err = static_cast<OSErr>(static_cast<uint16_t>(NativePathNameToFSSpec(path, &spec, 0)));
    if (err == noErr) err = FSpOpenDF(&spec, fsRdPerm, ref);
    if (err != noErr) return err;
    Boolean is_stream = 0;
    FSIsStream(*ref, &is_stream);
    *stream = is_stream != 0;
    if (!*stream && (err = GetEOF(*ref, known)) != noErr) {
        FSClose(*ref);
        *ref = -1;
    }
    return err;
}

}  // namespace nr

namespace {

using nr::os_words;

// Reads the whole input into a new handle of *length bytes and kPadding
// NULs after them. Returns 0 or the file layer's status with *why.
OSErr read_input(const char *path, Handle *out, int32_t *length, std::string *why) {
    *out = nullptr;
    *length = 0;
    int16_t ref = -1;
    bool stream = false;
    int32_t known = 0;
    OSErr err = nr::open_whole(path, &ref, &stream, &known);
    if (err != noErr) {
        *why = os_words(err);
        return err;
    }
    if (known > kMostBytes) {
        *why = kTooBig;
        FSClose(ref);
        return fileTooBigErr;
    }
    // A stream grows its handle as it goes; a file is read at its length
    // and then once more, to see its end.
    int32_t capacity = stream ? 64 * 1024 : known + static_cast<int32_t>(kPadding);
    Handle h = NewHandle(capacity);
    if (h == nullptr) {
        *why = std::strerror(ENOMEM);
        FSClose(ref);
        return memFullErr;
    }
    nr::advise_large_block(*h, static_cast<size_t>(capacity));
    int32_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= kMostBytes) {
                err = fileTooBigErr;
                *why = kTooBig;
                break;
            }
            capacity = capacity > kMostBytes / 2 ? kMostBytes : capacity * 2;
            SetHandleSize(h, capacity);
            if ((err = MemError()) != noErr) {
                *why = std::strerror(ENOMEM);
                break;
            }
        }
        int32_t count = capacity - used;
        err = FSRead(ref, &count, *h + used);
        used += count;
        if (err == eofErr) {
            err = noErr;
            break;
        }
        if (err != noErr) {
            *why = os_words(err);
            break;
        }
        if (used > kMostBytes) {
            err = fileTooBigErr;
            *why = kTooBig;
            break;
        }
    }
    FSClose(ref);
    if (err == noErr) {
        SetHandleSize(h, used + static_cast<int32_t>(kPadding));
        if ((err = MemError()) != noErr) *why = std::strerror(ENOMEM);
    }
    if (err != noErr) {
        DisposeHandle(h);
        return err;
    }
    std::memset(*h + used, 0, kPadding);
    *out = h;
    *length = used;
    return noErr;
}

// A UTF-8 byte-order mark is skipped, and so is any ASCII white space:
// a vertical tab or form feed before the '{' is the JSON reader's to refuse,
// in its words, rather than a reason to read the text as a container.
bool starts_like_json(const char *bytes, size_t length) {
    size_t i = 0;
    if (length >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0) i = 3;
    for (; i < length; ++i) {
        const char c = bytes[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        return c == '{';
    }
    return false;
}

// Whether the bytes are a container that the checked walk reads without
// damage (slack and bytes after the root allowed), over bytes that are not
// in a handle yet.
bool walks_soundly(const unsigned char *b, size_t size) {
    return nr::sound_fault(b, static_cast<int64_t>(size), nr::SoundPolicy::kLenient).kind == nr::SoundFault::kNone;
}

// How long a lock was waited for, in the words of its refusal.
std::string waited_words(int32_t timeout_ms) {
    if (timeout_ms <= 0) return "";
    if (timeout_ms % 1000 == 0)
        return " for " + std::to_string(timeout_ms / 1000) + (timeout_ms == 1000 ? " second" : " seconds");
    return " for " + std::to_string(timeout_ms) + " ms";
}

// Loads either form (see nr_load_document); with `set_aside`, a document
// is read as a salvage reads it (see nr::json_read_in_place).
int load_document(const char *path, QTAtomContainer *container, int32_t *form, char **reason, int *set_aside);

}  // namespace

struct NRDocumentLock {
    int16_t ref;
};

extern "C" {

int nr_lock_document(const char *path, int32_t timeout_ms, NRDocumentLock **lock, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (lock == nullptr) return paramErr;
    *lock = nullptr;
    if (path == nullptr) return paramErr;
    FSSpec spec;
    const size_t length = std::strlen(path);
    if (length >= sizeof spec.path) return 0;  // the load names what is wrong
    std::memcpy(spec.path, path, length + 1);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        // What is missing, unreadable or no regular file is the load's to say.
        int16_t ref = -1;
        if (FSpOpenFile(&spec, fsRdPerm, &ref) != noErr) return 0;
        // Rounded up, so that the wait ends no sooner than the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const OSErr err = FSLockFork(ref, static_cast<int32_t>(left > 0 ? left : 0));
        if (err == noErr) {
            // A save renames a new file over the name; a lock on the file
            // that was there before excludes no one who opens the new one.
            if (!FSIsFileAt(ref, path)) {
                FSClose(ref);
                continue;
            }
            *lock = new (std::nothrow) NRDocumentLock{ref};
            if (*lock != nullptr) return 0;
            FSClose(ref);
            nr::set_reason(reason, std::strerror(ENOMEM));
            return memFullErr;
        }
        FSClose(ref);
        if (err == fBsyErr) {
            nr::set_reason(reason, "another edit held the file" + waited_words(timeout_ms));
            return fBsyErr;
        }
        nr::set_reason(reason, std::string("cannot lock the file: ") + std::strerror(TBSystemErrorOf(err)));
        return ioErr;
    }
}

void nr_unlock_document(NRDocumentLock *lock) {
    if (lock == nullptr) return;
    FSClose(lock->ref);  // the lock goes with the last descriptor of its open file
    delete lock;
}

int nr_read_document(const char *bytes, size_t size, QTAtomContainer *container, int32_t *form,
                     char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (form != nullptr) *form = kNRFormContainer;
    if (container == nullptr) return paramErr;
    *container = nullptr;
    if (bytes == nullptr && size != 0) return paramErr;
    if (size > static_cast<size_t>(kMostBytes)) {
        nr::set_reason(reason, kTooBig);
        return fileTooBigErr;
    }
    if (nr_looks_like_json(bytes, size)) {
        if (form != nullptr) *form = kNRFormJSON;
        return nr_json_read(bytes, size, container, reason);
    }
    Handle h = NewHandle(static_cast<Size>(size));
    if (h == nullptr) {
        nr::set_reason(reason, std::strerror(ENOMEM));
        return memFullErr;
    }
    if (size != 0) std::memcpy(*h, bytes, size);
    *container = h;
    return 0;
}

int nr_load_document(const char *path, QTAtomContainer *container, int32_t *form, char **reason) {
    return load_document(path, container, form, reason, nullptr);
}

int nr_load_salvageable(const char *path, QTAtomContainer *container, int32_t *form, char **reason) {
    int set_aside = 0;
    const int status = load_document(path, container, form, reason, &set_aside);
    return status == 0 && set_aside > 0 ? 1 : status;
}

}  // extern "C"

namespace {

int load_document(const char *path, QTAtomContainer *container, int32_t *form, char **reason, int *set_aside) {
    if (reason != nullptr) *reason = nullptr;
    if (form != nullptr) *form = kNRFormContainer;
    if (container == nullptr) return paramErr;
    *container = nullptr;
    if (path == nullptr) {
        nr::set_reason(reason, "no input");
        return paramErr;
    }
    Handle bytes = nullptr;
    int32_t size = 0;
    std::string why;
    if (const OSErr err = read_input(path, &bytes, &size, &why)) {
        nr::set_reason(reason, why);
        return err;
    }
    if (!nr_looks_like_json(*bytes, static_cast<size_t>(size))) {
        SetHandleSize(bytes, size);  // shrinking cannot fail
        *container = bytes;
        return 0;
    }
    if (form != nullptr) *form = kNRFormJSON;
    // The one reading of the input: a refused document is worded from what
    // its parse saw (a FIFO or pipe could not be read again).
    std::string error;
    const int status = nr::json_read_in_place(*bytes, static_cast<size_t>(size), container, &error, set_aside);
    DisposeHandle(bytes);
    if (status == 0) return 0;
    nr::set_reason(reason, error);
    return -1;
}

}  // namespace

extern "C" {

int nr_document_from_loaded(QTAtomContainer *container, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (container == nullptr || *container == nullptr) return 0;
    const auto size = static_cast<size_t>(GetHandleSize(*container));
    if (!nr_looks_like_json(**container, size)) return 0;
    QTAtomContainer built = nullptr;
    if (nr_json_read(**container, size, &built, reason) != 0) return -1;
    QTDisposeAtomContainer(*container);
    *container = built;
    return 1;
}

void nr_start_toolbox(void) { EnterMovies(); }

int nr_document_lock(QTAtomContainer container) { return QTLockContainer(container); }

void nr_document_unlock(QTAtomContainer container) { QTUnlockContainer(container); }

void nr_document_dispose(QTAtomContainer container) {
    if (container != nullptr) QTDisposeAtomContainer(container);
}

int32_t nr_document_size(QTAtomContainer container) { return container != nullptr ? GetHandleSize(container) : 0; }

int nr_document_kind(const void *bytes, int64_t size) {
    if (bytes == nullptr || size <= 0) return kNRKindOther;
    const auto *b = static_cast<const unsigned char *>(bytes);
    const auto n = static_cast<uint64_t>(size);
    // A sound container first: its header and root are no movie atoms.
    if (walks_soundly(b, static_cast<size_t>(n))) return kNRKindSettings;
    if (nr_looks_like_json(static_cast<const char *>(bytes), static_cast<size_t>(n))) return kNRKindJSON;
    bool movie = false;
    const TBMovieBytes file{b, n, 0};
    uint64_t pos = 0;
    for (int count = 0;; ++count) {
        TBMovieAtom a;
        const TBMovieAtomFit fit = tb_movie_atom_at(file, pos, n, &a);
        if (fit == kTBMovieAtomNoRoom || fit == kTBMovieAtomEndMark) break;
        const unsigned char *h = b + pos;
        for (int i = 4; i < 8; ++i)
            if (h[i] < 0x20 || h[i] > 0x7e) return kNRKindOther;
        if (count == 0) {
            bool known = false;
            for (const uint32_t t : {tb_fourcc("ftyp"), tb_fourcc("moov"), tb_fourcc("mdat"), tb_fourcc("free"),
                                     tb_fourcc("skip"), tb_fourcc("wide"), tb_fourcc("pnot"), tb_fourcc("uuid")})
                known = known || a.type == t;
            if (!known) return kNRKindOther;
        }
        if (a.type == tb_fourcc("moov") || (count == 0 && a.type == tb_fourcc("ftyp")))
            movie = true;
        if (fit == kTBMovieAtomTooSmall) return kNRKindOther;
        // The last atom may run past the end (a movie cut short is still
        // one), or to it (size 0).
        if (fit != kTBMovieAtomFits || a.size == n - pos) break;
        pos += a.size;
    }
    return movie ? kNRKindMovie : kNRKindOther;
}

int nr_looks_like_json(const char *bytes, size_t size) {
    if (bytes == nullptr || !starts_like_json(bytes, size)) return 0;
    // A container's reserved header bytes may begin with '{': one that
    // walks soundly is a container whatever its first byte.
    return walks_soundly(reinterpret_cast<const unsigned char *>(bytes), size) ? 0 : 1;
}

}  // extern "C"

char *nr_file_status_words(int32_t status) {
    if (status >= 0) return nr::dup("no error");
    return nr::dup(nr::os_words(static_cast<OSErr>(status)));
}
