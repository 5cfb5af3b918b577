// files.cpp - the File Manager calls, as thin wrappers over POSIX.
//
// An FSSpec holds the resolved native path. A reference number is the file
// descriptor (reference numbers are 16-bit, so a descriptor beyond that
// range is closed again and reported as too many open files). Every
// reference that FSpOpenDF or FSpCreateReplacement hands out is recorded
// with the identity (device and inode) of its file, and the calls that take
// a reference accept only a recorded one whose descriptor still names that
// file: a stale or foreign number (0, 1, 2, a closed reference, a descriptor
// opened elsewhere) gives rfNumErr and nothing is read, written or closed.
//
// Creator and type codes live in the "user.com.apple.FinderInfo" extended
// attribute (32 bytes: type, creator, flags, location, folder, then zeros),
// where a Linux user can read them with getfattr. On a file system without
// extended attributes they are simply not kept, and that is no failure.
//
// A replacement (FSpCreateReplacement, then FSCloseReplacing) is a new file
// in the target's folder that becomes the target in one rename. It is an
// unnamed file (O_TMPFILE) that gets a name only once it is complete, just
// before the rename, where the file system offers that; else a file named
// ".NAME.PID-N.saving" from the start. Either holds an exclusive flock()
// while its process lives, and each new replacement of the same target
// removes the named temporaries that no living process holds (what a killed
// save left behind).
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "toolbox/internal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr const char *kFinderInfoAttr = "user.com.apple.FinderInfo";
constexpr size_t kFinderInfoSize = 32;
constexpr const char *kAccessAclAttr = "system.posix_acl_access";
constexpr const char *kTempSuffix = ".saving";

// Per thread, like errno itself.
thread_local int g_last_errno = 0;

// The one mapping of system errors to statuses; the first row of a status
// is the errno that stands for it.
struct ErrnoRow {
    int e;
    OSErr err;
};
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, fnfErr},       {ENOTDIR, dirNFErr},     {ENOENT, dirNFErr},     {EACCES, permErr},     {EPERM, permErr},
    {EEXIST, dupFNErr},     {ENOSPC, dskFulErr},     {EDQUOT, dskFulErr},   {EROFS, wPrErr},
    {EMFILE, tmfoErr},      {ENFILE, tmfoErr},       {ENAMETOOLONG, bdNamErr}, {EISDIR, notAFileErr},
    {EBADF, rfNumErr},      {ETXTBSY, fBsyErr},      {EFBIG, fileTooBigErr},
    {EOVERFLOW, fileTooBigErr}, {ENOMEM, memFullErr}, {EIO, ioErr},
};

OSErr status_of_errno(int e) {
    for (const ErrnoRow &r : kErrnoRows)
        if (r.e == e) return r.err;
    return ioErr;
}

int errno_of_status(OSErr err) {
    for (const ErrnoRow &r : kErrnoRows)
        if (r.err == err) return r.e;
    return 0;
}

// Every failure of the system that a call hands on passes here, which keeps
// its errno for TBFileLastSystemError.
OSErr err_from_errno(int e) {
    g_last_errno = e;
    return status_of_errno(e);
}

bool copy_path(FSSpec *spec, const std::string &path) {
    if (path.size() >= sizeof spec->path) return false;
    std::memcpy(spec->path, path.c_str(), path.size() + 1);
    return true;
}

TBFileCallHook g_hook = nullptr;
void *g_hook_refcon = nullptr;

// The injected status for this call, 0 when there is no hook or it lets the call go on.
OSErr injected(const char *call) {
    if (g_hook == nullptr) return noErr;
    const OSErr err = g_hook(call, g_hook_refcon);
    if (err >= 0) return noErr;
    // Worded as the system would word the failure it stands for.
    g_last_errno = errno_of_status(err);
    return err;
}

// ---- the references handed out --------------------------------------------

struct Fork {
    dev_t dev = 0;
    ino_t ino = 0;
    bool stream = false;  // a pipe, FIFO or character device
    // A replacement: the open folder of its target, the target's name in it,
    // and the temporary's name there ("" while it has none).
    bool replacement = false;
    // A new file under its final name (FSpCreateNewIn): kept by
    // FSCloseReplacing, removed again by FSClose.
    bool fresh = false;
    int dir = -1;
    std::string target;
    std::string temp;
};

std::mutex g_forks_mutex;
std::map<int16_t, Fork> g_forks;

void record_fork(int16_t ref, const Fork &f) {
    std::lock_guard<std::mutex> lock(g_forks_mutex);
    g_forks[ref] = f;
}

// True when the descriptor is still the file recorded for it.
bool same_file(int16_t ref, const Fork &f) {
    struct stat st;
    return fstat(ref, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
}

// Forgets a record whose descriptor was closed behind our back (that number
// is foreign now); what the record itself holds is released.
void drop_stale(std::map<int16_t, Fork>::iterator it) {
    if (it->second.dir >= 0) close(it->second.dir);
    g_forks.erase(it);
}

// The record of one of our references that still names its file, or
// g_forks.end(); a stale record is dropped. The caller holds the lock.
std::map<int16_t, Fork>::iterator live_fork(int16_t ref) {
    const auto it = g_forks.find(ref);
    if (it == g_forks.end() || same_file(ref, it->second)) return it;
    drop_stale(it);
    return g_forks.end();
}

// A copy of the record of a reference that this layer opened and that still
// names its file.
bool find_fork(int16_t ref, Fork *out) {
    std::lock_guard<std::mutex> lock(g_forks_mutex);
    const auto it = live_fork(ref);
    if (it == g_forks.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
}

// Takes the record of one of our references out (the caller then releases
// the descriptor); false for any other number.
bool take_fork(int16_t ref, Fork *out) {
    std::lock_guard<std::mutex> lock(g_forks_mutex);
    const auto it = live_fork(ref);
    if (it == g_forks.end()) return false;
    *out = it->second;
    g_forks.erase(it);
    return true;
}

// Moves the whole count with `transfer` (read or write), retrying short and
// interrupted transfers. A transfer that moves nothing ends it with
// `at_end`; *count is always the bytes moved. A `positioned` transfer
// (one at an offset) refuses a stream with paramErr.
template <typename Buffer, typename Transfer>
OSErr transfer_all(int16_t refNum, int32_t *count, Buffer *buffer, const char *call,
                   OSErr at_end, bool positioned, Transfer transfer) {
    if (count == nullptr || *count < 0 || (*count > 0 && buffer == nullptr)) return paramErr;
    if (const OSErr err = injected(call)) {
        *count = 0;
        return err;
    }
    Fork f;
    if (!find_fork(refNum, positioned ? &f : nullptr)) {
        *count = 0;
        return rfNumErr;
    }
    if (positioned && f.stream) {
        *count = 0;
        return paramErr;
    }
    const int32_t want = *count;
    int32_t done = 0;
    OSErr err = noErr;
    while (done < want) {
        const ssize_t n = transfer(refNum, buffer + done, static_cast<size_t>(want - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                err = err_from_errno(errno);
            } else {
                err = at_end;
                g_last_errno = 0;  // no system failure behind it
            }
            break;
        }
        done += static_cast<int32_t>(n);
    }
    *count = done;
    return err;
}

// The length of a file that one of our references reads, asking the hook
// under `call`; paramErr for a stream, whose length is known only at its end.
OSErr file_length(int16_t ref, const char *call, int64_t *size) {
    if (const OSErr err = injected(call)) return err;
    Fork f;
    if (!find_fork(ref, &f)) return rfNumErr;
    if (f.stream) return paramErr;
    struct stat st;
    if (fstat(ref, &st) != 0) return rfNumErr;
    *size = st.st_size;
    return noErr;
}

// ---- replacements -------------------------------------------------------------

void split_path(const char *path, std::string *dir, std::string *name) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    *dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
}

// The temporary's name: cut so that it stays within the 255 bytes a folder
// entry may have, however long the target's name is.
std::string temp_prefix(const std::string &target) { return "." + target.substr(0, 200) + "."; }

std::string temp_name(const std::string &target, unsigned attempt) {
    return temp_prefix(target) + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(attempt) +
           kTempSuffix;
}

bool is_temp_of(const std::string &entry, const std::string &target) {
    const std::string prefix = temp_prefix(target);
    const size_t suffix_len = std::strlen(kTempSuffix);
    if (entry.size() <= prefix.size() + suffix_len || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix_len, suffix_len, kTempSuffix) != 0)
        return false;
    // PID-N between them.
    const std::string mid = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix_len);
    const size_t dash = mid.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == mid.size()) return false;
    for (size_t i = 0; i < mid.size(); ++i)
        if (i != dash && (mid[i] < '0' || mid[i] > '9')) return false;
    return true;
}

// Removes the temporaries of this target that a save which died left behind:
// those that no open file holds locked. A save in progress holds its lock
// from before its temporary has a name (or from just after its exclusive
// create, and one that finds its new file locked by this sweep gives that
// name up), so nothing a living save uses is removed.
void remove_stale_temporaries(int dir, const std::string &target) {
    const int dup_dir = dup(dir);
    if (dup_dir < 0) return;
    DIR *d = fdopendir(dup_dir);
    if (d == nullptr) {
        close(dup_dir);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent *e = readdir(d)) {
        if (is_temp_of(e->d_name, target)) candidates.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string &name : candidates) {
        const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            unlinkat(dir, name.c_str(), 0);
        close(fd);
    }
}

// The old file's extended attributes (user.* and its access ACL) copied to
// the new one; the creator and type codes are set afresh. `had_acl` tells
// whether the old file had an access ACL.
OSErr copy_attributes(const char *old_path, int to, bool *had_acl) {
    *had_acl = false;
    std::vector<char> names;
    for (;;) {
        const ssize_t n = llistxattr(old_path, nullptr, 0);
        if (n < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? static_cast<OSErr>(noErr) : err_from_errno(errno);
        if (n == 0) return noErr;
        names.resize(static_cast<size_t>(n));
        const ssize_t got = llistxattr(old_path, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return err_from_errno(errno);
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const char *name = names.data() + at;
        at += std::strlen(name) + 1;
        const bool acl = std::strcmp(name, kAccessAclAttr) == 0;
        if (!acl && (std::strncmp(name, "user.", 5) != 0 || std::strcmp(name, kFinderInfoAttr) == 0)) continue;
        ssize_t size = 0;
        for (;;) {
            size = lgetxattr(old_path, name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<size_t>(size));
            size = lgetxattr(old_path, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return err_from_errno(errno);
        }
        if (fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) return err_from_errno(errno);
        if (acl) *had_acl = true;
    }
    return noErr;
}

// Gives the new file the old one's owner and group where the caller may
// (EPERM is no failure), then its permissions, never wider: group bits only
// for the old group.
OSErr copy_owner_and_mode(int fd, const struct stat &old) {
    struct stat now;
    if (fstat(fd, &now) != 0) return err_from_errno(errno);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            if (errno != EPERM) return err_from_errno(errno);
            if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM)
                return err_from_errno(errno);
        }
        if (fstat(fd, &now) != 0) return err_from_errno(errno);
    }
    mode_t mode = old.st_mode & 07777;
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    if (fchmod(fd, mode) != 0) return err_from_errno(errno);
    return noErr;
}

// An unnamed file in the folder, where the file system offers one and it
// can be linked in later; -1 otherwise.
int open_unnamed(int dir, mode_t mode) {
    if (injected("FSpCreateReplacement/unnamed") != noErr) return -1;
#ifdef O_TMPFILE
    const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // Linking it in later goes through /proc when AT_EMPTY_PATH is not allowed.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    struct stat st;
    if (stat(proc, &st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
#else
    (void)dir;
    (void)mode;
    return -1;
#endif
}

// A new file named after the target, created exclusively and locked at once.
int open_named(int dir, const std::string &target, mode_t mode, std::string *name, OSErr *err) {
    *err = dupFNErr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string n = temp_name(target, attempt);
        const int fd = openat(dir, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            *err = err_from_errno(errno);
            if (errno == EEXIST) continue;
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another save's sweep took it for a dead one's and removes it.
            close(fd);
            continue;
        }
        *name = n;
        return fd;
    }
    return -1;
}

// Links an unnamed replacement into its folder under a temporary name.
OSErr link_unnamed(int16_t ref, Fork *f) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string n = temp_name(f->target, attempt);
        int rc = -1;
#ifdef AT_EMPTY_PATH
        rc = linkat(ref, "", f->dir, n.c_str(), AT_EMPTY_PATH);
#endif
        if (rc != 0 && errno != EEXIST) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", ref);
            rc = linkat(AT_FDCWD, proc, f->dir, n.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (rc == 0) {
            f->temp = n;
            return noErr;
        }
        if (errno != EEXIST) return err_from_errno(errno);
    }
    return dupFNErr;
}

// Lets a replacement go: its named temporary (if it still names this file)
// is removed, the descriptor (when there is one) and the folder closed.
// Returns close()'s status.
OSErr abandon(int fd, const Fork &f) {
    if (fd >= 0 && !f.temp.empty()) {
        struct stat st;
        if (fstatat(f.dir, f.temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f.dev &&
            st.st_ino == f.ino)
            unlinkat(f.dir, f.temp.c_str(), 0);
    }
    OSErr err = noErr;
    if (fd >= 0 && close(fd) != 0) err = err_from_errno(errno);
    if (f.dir >= 0) close(f.dir);
    return err;
}

// Whether what stands at the target's name may be replaced: nothing, or a
// regular file.
OSErr check_target(int dir, const std::string &target, struct stat *st, bool *exists) {
    *exists = false;
    if (fstatat(dir, target.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? static_cast<OSErr>(noErr) : err_from_errno(errno);
    *exists = true;
    return S_ISREG(st->st_mode) ? static_cast<OSErr>(noErr) : static_cast<OSErr>(notAFileErr);
}

// Resolves a path whose last component (possibly after symbolic links that
// lead nowhere) does not exist: its folder must resolve.
OSStatus resolve_missing(const char *path, FSSpec *spec) {
    std::string p(path);
    for (int hops = 0; hops <= 40; ++hops) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::string dir, name;
        split_path(p.c_str(), &dir, &name);
        if (name.empty() || name == "." || name == "..") return bdNamErr;
        char dir_resolved[PATH_MAX];
        if (realpath(dir.c_str(), dir_resolved) == nullptr)
            return errno == ENOENT ? static_cast<OSErr>(dirNFErr) : err_from_errno(errno);
        struct stat st;
        if (stat(dir_resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
        std::string full(dir_resolved);
        if (full != "/") full += '/';
        full += name;
        if (full.size() >= sizeof spec->path) return bdNamErr;
        if (lstat(full.c_str(), &st) != 0) {
            if (errno != ENOENT) return err_from_errno(errno);
            copy_path(spec, full);
            return fnfErr;
        }
        if (!S_ISLNK(st.st_mode) || stat(full.c_str(), &st) == 0) {
            // It exists after all, or is a link that only the kernel can
            // follow (/dev/stdin on a pipe, /proc/self/fd/N): named as it is.
            copy_path(spec, full);
            return noErr;
        }
        // A symbolic link to nothing: the file it names is meant.
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = readlink(full.c_str(), link.data(), PATH_MAX);
        if (n <= 0) return n == 0 ? static_cast<OSErr>(bdNamErr) : err_from_errno(errno);
        const std::string to(link.data(), static_cast<size_t>(n));
        p = to[0] == '/' ? to : std::string(dir_resolved) + (std::strcmp(dir_resolved, "/") == 0 ? "" : "/") + to;
        if (p.size() >= sizeof spec->path) return bdNamErr;
    }
    return err_from_errno(ELOOP);
}

}  // namespace

extern "C" {

void TBSetFileCallHook(TBFileCallHook hook, void *refcon) {
    g_hook = hook;
    g_hook_refcon = refcon;
}

OSStatus NativePathNameToFSSpec(const char *path, FSSpec *spec, uint32_t /*flags*/) {
    if (spec == nullptr) return paramErr;
    spec->path[0] = '\0';
    if (const OSErr err = injected("NativePathNameToFSSpec")) return err;
    if (path == nullptr || path[0] == '\0') return bdNamErr;
    if (std::strlen(path) >= sizeof spec->path) return bdNamErr;

    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
        return copy_path(spec, resolved) ? noErr : bdNamErr;
    }
    if (errno != ENOENT) return err_from_errno(errno);
    return resolve_missing(path, spec);
}

OSErr FSpOpenDF(const FSSpec *spec, int8_t permission, int16_t *refNum) {
    if (spec == nullptr || refNum == nullptr) return paramErr;
    *refNum = -1;
    if (const OSErr err = injected("FSpOpenDF")) return err;
    // The current permission (0) is reading: nothing here writes a file it
    // did not ask to write.
    int flags = O_RDONLY;
    if (permission == fsWrPerm) flags = O_WRONLY;
    else if (permission == fsRdWrPerm) flags = O_RDWR;
    // Not blocking: opening a named pipe would otherwise wait for a writer
    // before it is known to be one.
    const int fd = open(spec->path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err_from_errno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const OSErr err = err_from_errno(errno);
        close(fd);
        return err;
    }
    // A stream (a pipe, a FIFO or a character device) is read to its end;
    // a folder, a block device or a stream opened for writing is no data fork.
    const bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(stream && flags == O_RDONLY)) {
        const bool is_dir = S_ISDIR(st.st_mode);
        close(fd);
        return is_dir ? notAFileErr : paramErr;
    }
    if (fd > INT16_MAX) {
        close(fd);
        return tmfoErr;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Like cat: wait until a writer has come (and written or gone). A
        // pipe whose writers are all gone answers at once.
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Fork f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.stream = stream;
    record_fork(static_cast<int16_t>(fd), f);
    *refNum = static_cast<int16_t>(fd);
    return noErr;
}

OSErr FSpCreate(const FSSpec *spec, OSType creator, OSType fileType, ScriptCode /*scriptTag*/) {
    if (spec == nullptr || spec->path[0] == '\0') return paramErr;
    if (const OSErr err = injected("FSpCreate")) return err;
    const int fd = open(spec->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return err_from_errno(errno);
    unsigned char info[kFinderInfoSize] = {};
    tb_write32(info, fileType);
    tb_write32(info + 4, creator);
    OSErr err = noErr;
    if (fsetxattr(fd, kFinderInfoAttr, info, sizeof info, 0) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        err = err_from_errno(errno);
    }
    close(fd);
    if (err != noErr) unlink(spec->path);
    return err;
}

OSErr FSpDelete(const FSSpec *spec) {
    if (spec == nullptr || spec->path[0] == '\0') return paramErr;
    if (const OSErr err = injected("FSpDelete")) return err;
    if (unlink(spec->path) != 0) return err_from_errno(errno);
    return noErr;
}

OSErr FSpGetFInfo(const FSSpec *spec, FInfo *fndrInfo) {
    if (spec == nullptr) return paramErr;
    if (const OSErr err = injected("FSpGetFInfo")) return err;
    struct stat st;
    if (stat(spec->path, &st) != 0) return err_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return notAFileErr;
    if (fndrInfo != nullptr) {
        std::memset(fndrInfo, 0, sizeof *fndrInfo);
        unsigned char info[kFinderInfoSize] = {};
        const ssize_t n = getxattr(spec->path, kFinderInfoAttr, info, sizeof info);
        if (n >= 8) {
            fndrInfo->fdType = tb_read32(info);
            fndrInfo->fdCreator = tb_read32(info + 4);
        }
        if (n >= 10) fndrInfo->fdFlags = tb_read16(info + 8);
    }
    return noErr;
}

OSErr FSpRenameOver(const FSSpec *source, const FSSpec *target) {
    if (source == nullptr || target == nullptr) return paramErr;
    if (const OSErr err = injected("FSpRenameOver")) return err;
    // The replacement keeps the permissions of the file it replaces: a
    // private settings file stays private.
    struct stat old;
    if (stat(target->path, &old) == 0 && S_ISREG(old.st_mode) &&
        chmod(source->path, old.st_mode & 07777) != 0)
        return err_from_errno(errno);
    if (rename(source->path, target->path) != 0) return err_from_errno(errno);
    // Make the new name itself durable: flush the folder that holds it.
    std::string dir(target->path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);  // a folder that cannot be flushed still holds the file
        close(dfd);
    }
    return noErr;
}

OSErr FSpCreateReplacement(const FSSpec *target, OSType creator, OSType fileType, int16_t *refNum) {
    return FSpCreateReplacementStep(target, creator, fileType, refNum, nullptr);
}

// Two steps, as a plain save takes them: making the new file ("FSpCreate":
// its folder, the checks of the target, the file itself, its attributes,
// codes, owner and mode) and opening it ("FSpOpenDF": handing out its
// reference). Each asks the test hook under that name.
OSErr FSpCreateReplacementStep(const FSSpec *target, OSType creator, OSType fileType, int16_t *refNum,
                               const char **failedStep) {
    const char *step = "FSpCreate";
    if (failedStep != nullptr) *failedStep = step;
    if (refNum == nullptr) return paramErr;
    *refNum = -1;
    if (target == nullptr || target->path[0] == '\0') return paramErr;

    Fork f;
    std::string dir_path;
    split_path(target->path, &dir_path, &f.target);
    if (f.target.empty() || f.target == "." || f.target == "..") return bdNamErr;
    f.dir = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written and searched but not read: no sweep of
    // old temporaries and no flush of the folder.
    if (f.dir < 0 && errno == EACCES) f.dir = open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f.dir < 0) return errno == ENOENT ? static_cast<OSErr>(dirNFErr) : err_from_errno(errno);

    int fd = -1;
    auto fail = [&](OSErr err) {
        if (failedStep != nullptr) *failedStep = step;
        f.dev = 0;
        f.ino = 0;
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0) {
                f.dev = st.st_dev;
                f.ino = st.st_ino;
            }
        }
        abandon(fd, f);
        return err;
    };

    // Only a regular file is replaced, and only by a caller that may write it.
    struct stat old;
    bool exists = false;
    if (const OSErr err = check_target(f.dir, f.target, &old, &exists)) return fail(err);
    if (exists && faccessat(f.dir, f.target.c_str(), W_OK, AT_EACCESS) != 0) return fail(err_from_errno(errno));

    remove_stale_temporaries(f.dir, f.target);

    // Created with the old file's permissions (the umask may narrow them) or
    // the usual ones for a new file, so it is private from its first byte.
    const mode_t mode = exists ? (old.st_mode & 0777) : 0666;
    if (const OSErr err = injected("FSpCreate")) return fail(err);
    fd = open_unnamed(f.dir, mode);
    if (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(err_from_errno(errno));
    } else {
        OSErr err = noErr;
        fd = open_named(f.dir, f.target, mode, &f.temp, &err);
        if (fd < 0) return fail(err);
    }

    bool had_acl = false;
    if (exists) {
        if (const OSErr err = copy_attributes(target->path, fd, &had_acl)) return fail(err);
        // A default ACL of the folder is no part of the old file.
        if (!had_acl) fremovexattr(fd, kAccessAclAttr);
    }
    unsigned char info[kFinderInfoSize] = {};
    tb_write32(info, fileType);
    tb_write32(info + 4, creator);
    if (fsetxattr(fd, kFinderInfoAttr, info, sizeof info, 0) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        return fail(err_from_errno(errno));
    if (exists) {
        if (const OSErr err = copy_owner_and_mode(fd, old)) return fail(err);
    }

    step = "FSpOpenDF";
    if (const OSErr err = injected("FSpOpenDF")) return fail(err);
    if (fd > INT16_MAX) return fail(tmfoErr);
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(err_from_errno(errno));
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.replacement = true;
    record_fork(static_cast<int16_t>(fd), f);
    *refNum = static_cast<int16_t>(fd);
    if (failedStep != nullptr) *failedStep = nullptr;
    return noErr;
}

OSErr FSCloseReplacing(int16_t refNum) {
    Fork f;
    if (!find_fork(refNum, &f)) return rfNumErr;
    if (!f.replacement) return paramErr;
    const OSErr hook_err = injected("FSCloseReplacing");
    const bool ours = take_fork(refNum, &f);
    if (!ours) return rfNumErr;
    if (hook_err != noErr) {
        abandon(refNum, f);
        return hook_err;
    }
    if (f.fresh) {
        // EINVAL: a file system that has nothing to flush.
        if (fsync(refNum) != 0 && errno != EINVAL) {
            const OSErr err = err_from_errno(errno);
            abandon(refNum, f);
            return err;
        }
        fsync(f.dir);
        f.temp.clear();
        return abandon(refNum, f);
    }
    if (fsync(refNum) != 0) {
        const OSErr err = err_from_errno(errno);
        abandon(refNum, f);
        return err;
    }
    // What stands at the name now must still be a regular file, or nothing.
    struct stat st;
    bool exists = false;
    if (const OSErr err = check_target(f.dir, f.target, &st, &exists)) {
        abandon(refNum, f);
        return err;
    }
    if (f.temp.empty()) {
        if (const OSErr err = link_unnamed(refNum, &f)) {
            abandon(refNum, f);
            return err;
        }
    }
    if (renameat(f.dir, f.temp.c_str(), f.dir, f.target.c_str()) != 0) {
        const OSErr err = err_from_errno(errno);
        abandon(refNum, f);
        return err;
    }
    // Make the new name itself durable: flush the folder that holds it (a
    // folder that cannot be flushed still holds the file). The data was
    // flushed before the rename, so the close cannot lose it.
    fsync(f.dir);
    f.temp.clear();
    abandon(refNum, f);
    return noErr;
}

OSErr FSIsStream(int16_t refNum, Boolean *isStream) {
    if (isStream == nullptr) return paramErr;
    *isStream = 0;
    Fork f;
    if (!find_fork(refNum, &f)) return rfNumErr;
    *isStream = f.stream ? 1 : 0;
    return noErr;
}

OSErr GetEOF(int16_t refNum, int32_t *logEOF) {
    if (logEOF == nullptr) return paramErr;
    *logEOF = 0;
    int64_t size = 0;
    if (const OSErr err = file_length(refNum, "GetEOF", &size)) return err;
    if (size > INT32_MAX) return fileTooBigErr;
    *logEOF = static_cast<int32_t>(size);
    return noErr;
}

OSErr GetEOF64(int16_t refNum, int64_t *logEOF) {
    if (logEOF == nullptr) return paramErr;
    *logEOF = 0;
    return file_length(refNum, "GetEOF64", logEOF);
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOff) {
    if (posMode != fsFromStart || posOff < 0) return paramErr;
    if (const OSErr err = injected("SetFPos")) return err;
    if (!find_fork(refNum, nullptr)) return rfNumErr;
    if (lseek(refNum, posOff, SEEK_SET) < 0) return err_from_errno(errno);
    return noErr;
}

// A file that ends before the count is read gives eofErr.
OSErr FSRead(int16_t refNum, int32_t *count, void *buffPtr) {
    return transfer_all(refNum, count, static_cast<char *>(buffPtr), "FSRead", eofErr, false, ::read);
}

OSErr FSReadAt(int16_t refNum, int64_t offset, int32_t *count, void *buffPtr) {
    if (offset < 0 || (count != nullptr && (*count < 0 || offset > INT64_MAX - *count))) return paramErr;
    char *const start = static_cast<char *>(buffPtr);
    return transfer_all(refNum, count, start, "FSReadAt", eofErr, true,
                        [offset, start](int fd, char *at, size_t n) {
                            return ::pread(fd, at, n, static_cast<off_t>(offset + (at - start)));
                        });
}

OSErr FSWrite(int16_t refNum, int32_t *count, const void *buffPtr) {
    return transfer_all(refNum, count, static_cast<const char *>(buffPtr), "FSWrite", ioErr, false, ::write);
}

OSErr FSFlushFork(int16_t refNum) {
    if (const OSErr err = injected("FSFlushFork")) return err;
    if (!find_fork(refNum, nullptr)) return rfNumErr;
    if (fsync(refNum) != 0) return err_from_errno(errno);
    return noErr;
}

// A replacement closed here is abandoned: its temporary goes and the target
// stays as it was.
OSErr FSClose(int16_t refNum) {
    if (refNum < 0) return rfNumErr;
    const OSErr hook_err = injected("FSClose");
    Fork f;
    if (!take_fork(refNum, &f)) return hook_err != noErr ? hook_err : static_cast<OSErr>(rfNumErr);
    OSErr err = noErr;
    if (f.replacement) {
        err = abandon(refNum, f);
    } else if (close(refNum) != 0) {
        err = errno == EBADF ? static_cast<OSErr>(rfNumErr) : err_from_errno(errno);
    }
    return hook_err != noErr ? hook_err : err;
}

OSErr FSWriteAt(int16_t refNum, int64_t offset, int32_t *count, const void *buffPtr) {
    if (offset < 0 || (count != nullptr && (*count < 0 || offset > INT64_MAX - *count))) return paramErr;
    const char *const start = static_cast<const char *>(buffPtr);
    return transfer_all(refNum, count, start, "FSWriteAt", ioErr, true,
                        [offset, start](int fd, const char *at, size_t n) {
                            return ::pwrite(fd, at, n, static_cast<off_t>(offset + (at - start)));
                        });
}

OSErr SetEOF64(int16_t refNum, int64_t logEOF) {
    if (logEOF < 0) return paramErr;
    if (const OSErr err = injected("SetEOF64")) return err;
    Fork f;
    if (!find_fork(refNum, &f)) return rfNumErr;
    if (f.stream) return paramErr;
    int rc;
    while ((rc = ftruncate(refNum, static_cast<off_t>(logEOF))) != 0 && errno == EINTR) {
    }
    return rc == 0 ? static_cast<OSErr>(noErr) : err_from_errno(errno);
}

OSErr FSFlushForkData(int16_t refNum) {
    if (const OSErr err = injected("FSFlushForkData")) return err;
    if (!find_fork(refNum, nullptr)) return rfNumErr;
    if (fdatasync(refNum) != 0) return err_from_errno(errno);
    return noErr;
}

OSErr FSpOpenFile(const FSSpec *spec, int8_t permission, int16_t *refNum) {
    if (spec == nullptr || refNum == nullptr) return paramErr;
    *refNum = -1;
    // Looked at before it is opened: opening a FIFO would meddle with its writer.
    struct stat st;
    if (stat(spec->path, &st) != 0) return err_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return notAFileErr;
    return FSpOpenDF(spec, permission, refNum);
}

OSErr FSLockFork(int16_t refNum, int32_t timeout_ms) {
    if (const OSErr err = injected("FSLockFork")) return err;
    if (!find_fork(refNum, nullptr)) return rfNumErr;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (flock(refNum, LOCK_EX | LOCK_NB) == 0) return noErr;
        if (errno != EWOULDBLOCK && errno != EINTR) return err_from_errno(errno);
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return fBsyErr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(pause < left ? pause : left);
        if (pause < std::chrono::milliseconds(32)) pause *= 2;
    }
}

OSErr FSCopyFork(int16_t from, int16_t to) {
    if (const OSErr err = injected("FSCopyFork")) return err;
    Fork in, out;
    if (!find_fork(from, &in) || !find_fork(to, &out)) return rfNumErr;
    if (in.stream || out.stream) return paramErr;
    if (ioctl(to, FICLONE, from) == 0) return noErr;
    if (ftruncate(to, 0) != 0) return err_from_errno(errno);
    std::vector<char> buf(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err_from_errno(errno);
        if (n == 0) return noErr;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? err_from_errno(errno) : err_from_errno(ENOSPC);
            done += w;
        }
        at += n;
    }
}

OSErr FSpCreateNewIn(const char *folder, const char *name, OSType creator, OSType fileType, int16_t *refNum) {
    if (refNum == nullptr) return paramErr;
    *refNum = -1;
    if (folder == nullptr || name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return paramErr;
    if (const OSErr err = injected("FSpCreate")) return err;
    Fork f;
    f.dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.dir < 0) {
        const OSErr err = err_from_errno(errno);
        return err == fnfErr ? static_cast<OSErr>(dirNFErr) : err;
    }
    // O_EXCL: nothing that has the name is replaced, nor a link at it
    // followed, even one that leads nowhere (O_NOFOLLOW says so twice).
    const int fd = openat(f.dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const OSErr err = err_from_errno(errno);
        close(f.dir);
        return err;
    }
    f.target = name;
    f.temp = name;  // what abandon() removes, while the name is still this file's
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const OSErr err = err_from_errno(errno);
        abandon(fd, f);
        return err;
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    unsigned char info[kFinderInfoSize] = {};
    tb_write32(info, fileType);
    tb_write32(info + 4, creator);
    if (fsetxattr(fd, kFinderInfoAttr, info, sizeof info, 0) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
        const OSErr err = err_from_errno(errno);
        abandon(fd, f);
        return err;
    }
    if (const OSErr err = injected("FSpOpenDF")) {
        abandon(fd, f);
        return err;
    }
    if (fd > INT16_MAX) {
        abandon(fd, f);
        return tmfoErr;
    }
    f.replacement = true;
    f.fresh = true;
    record_fork(static_cast<int16_t>(fd), f);
    *refNum = static_cast<int16_t>(fd);
    return noErr;
}

int TBPathKind(const char *path, Boolean follow) {
    if (path == nullptr) return kTBNoFile;
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return kTBNoFile;
    if (S_ISREG(st.st_mode)) return kTBRegularFile;
    if (S_ISDIR(st.st_mode)) return kTBFolder;
    if (S_ISLNK(st.st_mode)) return kTBSymbolicLink;
    return kTBOtherNode;
}

Boolean TBSameFile(const char *pathA, const char *pathB) {
    struct stat a, b;
    return pathA != nullptr && pathB != nullptr && stat(pathA, &a) == 0 && stat(pathB, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Boolean FSIsFileAt(int16_t refNum, const char *path) {
    Fork f;
    struct stat st;
    return path != nullptr && find_fork(refNum, &f) && stat(path, &st) == 0 && st.st_dev == f.dev &&
           st.st_ino == f.ino;
}

}  // extern "C"

extern "C" int TBFileLastSystemError(void) { return g_last_errno; }

extern "C" int TBSystemErrorOf(OSErr err) {
    if (g_last_errno != 0) {
        if (status_of_errno(g_last_errno) == err) return g_last_errno;
        for (const ErrnoRow &r : kErrnoRows)
            if (r.e == g_last_errno && r.err == err) return g_last_errno;
    }
    return errno_of_status(err);
}
