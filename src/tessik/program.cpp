// program.cpp - fork and exec of another program from an argument vector
// (no shell reads any of it), with its standard error (and, when asked, its
// standard output) read through pipes while it runs.
#include "tessik/program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pid of the running child, 0 when there is none; hand_on forwards a signal only while this is
// positive.
volatile sig_atomic_t g_child = 0;
// The last forwarded signal of this run; it is reset before the fork and copied into run.caught at
// the end.
volatile sig_atomic_t g_caught = 0;

// Handed on to the program, which stops and ends; the caller then cleans up
// and ends the same way.
void hand_on(int sig) {
    g_caught = sig;
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Standard error is trimmed only once it passes twice this size, so trimming happens at most once
// per 64 KiB read rather than on every read.
constexpr size_t kKeptErrors = 64 * 1024;

bool executable_file(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const char *name) {
    // A name containing '/' is checked as given, with no PATH search.
    if (std::strchr(name, '/') != nullptr) return executable_file(name) ? name : "";
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory: in "/bin::/usr/bin", the second entry
        // tries "./name".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (executable_file(candidate)) return candidate;
    }
    return "";
}

ProgramRun run_program(const std::string &path, const std::vector<std::string> &argv,
                       const std::function<void(const char *bytes, size_t size)> &on_output) {
    ProgramRun run;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int err_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int exec_pipe[2] = {-1, -1};  // closed by a successful exec; else carries errno
    // Every pipe is close-on-exec, so the program keeps only the ends that dup2 placed on its
    // descriptors 0–2, which do not carry the flag.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0 ||
        (on_output && ::pipe2(out_pipe, O_CLOEXEC) != 0)) {
        // The errno of the first pipe2 that failed; every end already opened is closed before
        // returning.
        run.exec_error = errno;
        for (int fd : {err_pipe[0], err_pipe[1], exec_pipe[0], exec_pipe[1], out_pipe[0], out_pipe[1]})
            if (fd >= 0) ::close(fd);
        return run;
    }

    // The handlers are in place before the child exists; the signals stay
    // blocked until its pid is known, so none is lost between the two.
    struct sigaction action{};
    struct sigaction saved[3];
    action.sa_handler = hand_on;
    sigemptyset(&action.sa_mask);
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &saved[i]);
    g_caught = 0;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child puts back the caller's dispositions and mask, so a signal the caller ignored
        // stays ignored in the program.
        for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (out_pipe[1] >= 0) ::dup2(out_pipe[1], STDOUT_FILENO);
        ::execv(path.c_str(), args.data());
        // The errno from execv goes through exec_pipe, and the child exits 127 without running any
        // of the parent's cleanup.
        const int error = errno;
        (void)!::write(exec_pipe[1], &error, sizeof error);
        ::_exit(127);
    }
    // Saved at once, before sigprocmask or close can change errno.
    const int fork_error = errno;
    g_child = pid > 0 ? pid : 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(err_pipe[1]);
    ::close(exec_pipe[1]);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (pid < 0) {
        run.exec_error = fork_error;
    } else {
        int error = 0;
        ssize_t n;
        // This blocks until exec succeeds (the close-on-exec write end closes, and read returns 0)
        // or the child sends a whole int holding its errno.
        while ((n = ::read(exec_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof error)) run.exec_error = error;
        // Both pipes are read until the program closes them.
        pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
        // Without an output pipe, that pollfd holds -1, which poll skips.
        int open_count = out_pipe[0] >= 0 ? 2 : 1;
        char block_bytes[16384];
        while (open_count > 0) {
            if (::poll(fds, 2, -1) < 0) {
                // poll is interrupted when hand_on runs; the loop goes on until the program closes
                // its pipes.
                if (errno == EINTR) continue;
                break;
            }
            for (pollfd &p : fds) {
                if (p.fd < 0 || p.revents == 0) continue;
                const ssize_t got = ::read(p.fd, block_bytes, sizeof block_bytes);
                if (got < 0 && errno == EINTR) continue;
                // End-of-file or a read error: the descriptor is set to -1 so poll ignores it.
                if (got <= 0) {
                    p.fd = -1;
                    --open_count;
                    continue;
                }
                if (p.fd == err_pipe[0]) {
                    run.errors.append(block_bytes, static_cast<size_t>(got));
                    // For example, at 128 KiB plus one byte, only the last 64 KiB are kept.
                    if (run.errors.size() > 2 * kKeptErrors) run.errors.erase(0, run.errors.size() - kKeptErrors);
                } else {
                    on_output(block_bytes, static_cast<size_t>(got));
                }
            }
        }
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        // status stays -1 when the program was ended by a signal.
        if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    }
    g_child = 0;
    run.caught = g_caught;
    // The handlers are restored only after g_child is cleared.
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    for (int fd : {err_pipe[0], exec_pipe[0], out_pipe[0]})
        if (fd >= 0) ::close(fd);
    return run;
}
