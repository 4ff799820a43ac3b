// The real program with one system call made to fail: every call through
// platform::sys is counted from the start of the run, and the one whose
// number is MESFIT_INJECT_CALL meets the error MESFIT_INJECT_ERROR instead of
// being made:
//   EIO, ENOSPC, EACCES, EISDIR, EINTR  the call returns -1 with that errno
//                                       (isatty returns 0);
//   short                               a read or write moves half of what
//                                       it was asked (at least one byte).
// Without MESFIT_INJECT_CALL nothing fails. With MESFIT_INJECT_LOG naming a
// file, each call appends a line "<number> <call> <fd> <result>" to it,
// written straight to the file so that no ending of the run loses a line.
// Then the program runs as mesfit does without options.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesfit/mesfit.h"
#include "platform/sys.h"
#include "runtime/runtime.h"

namespace {

const platform::SysCalls real = platform::default_sys();
long counter = 0;
long fail_at = -1;
int fail_errno = 0;
bool fail_short = false;
int log_fd = -1;

enum class Call { open, read, write, ftruncate, lseek, stat, access, close, isatty, fstat, wait_writable, lock };
const char* const call_names[] = {"open",  "read",  "write",  "ftruncate", "lseek",        "stat",
                                  "access", "close", "isatty", "fstat",     "wait_writable", "lock"};

void log_call(long n, Call c, int fd, long result) {
    if (log_fd < 0)
        return;
    char line[96];
    int k = std::snprintf(line, sizeof line, "%ld %s %d %ld\n", n, call_names[static_cast<int>(c)], fd, result);
    if (::write(log_fd, line, static_cast<std::size_t>(k)) != k)
        std::abort();
}

// Counts one call; fails it when its number is the one, else makes it
// (shortened when the injection is a short transfer and the call moves
// bytes) and logs what it gave.
template <typename R, typename Make>
R counted(Call c, int fd, R failure, Make make) {
    const long n = ++counter;
    const bool hit = n == fail_at;
    if (hit && !fail_short) {
        if (c == Call::close)
            real.close(fd);  // the descriptor is released all the same
        log_call(n, c, fd, -1000 - fail_errno);
        errno = fail_errno;
        return failure;
    }
    R r = make(hit && fail_short);
    log_call(n, c, c == Call::open ? static_cast<int>(r) : fd, static_cast<long>(r));
    return r;
}

size_t shortened(bool shorter, size_t len) { return shorter && len > 1 ? len / 2 : len; }

int i_open(const char* path, int flags, mode_t mode) {
    return counted(Call::open, -1, -1, [&](bool) { return real.open(path, flags, mode); });
}
ssize_t i_read(int fd, void* p, size_t len) {
    return counted(Call::read, fd, ssize_t{-1}, [&](bool s) { return real.read(fd, p, shortened(s, len)); });
}
ssize_t i_write(int fd, const void* p, size_t len) {
    return counted(Call::write, fd, ssize_t{-1}, [&](bool s) { return real.write(fd, p, shortened(s, len)); });
}
int i_ftruncate(int fd, off_t length) {
    return counted(Call::ftruncate, fd, -1, [&](bool) { return real.ftruncate(fd, length); });
}
off_t i_lseek(int fd, off_t offset, int whence) {
    return counted(Call::lseek, fd, off_t{-1}, [&](bool) { return real.lseek(fd, offset, whence); });
}
int i_stat(const char* path, struct stat* st) {
    return counted(Call::stat, -1, -1, [&](bool) { return real.stat(path, st); });
}
int i_access(const char* path, int how) {
    return counted(Call::access, -1, -1, [&](bool) { return real.access(path, how); });
}
int i_close(int fd) {
    return counted(Call::close, fd, -1, [&](bool) { return real.close(fd); });
}
int i_isatty(int fd) {
    return counted(Call::isatty, fd, 0, [&](bool) { return real.isatty(fd); });
}
int i_fstat(int fd, struct stat* st) {
    return counted(Call::fstat, fd, -1, [&](bool) { return real.fstat(fd, st); });
}

int i_wait_writable(int fd) {
    return counted(Call::wait_writable, fd, -1, [&](bool) { return real.wait_writable(fd); });
}

int i_lock(int fd) {
    return counted(Call::lock, fd, -1, [&](bool) { return real.lock(fd); });
}
int errno_named(const std::string& s) {
    if (s == "EIO") return EIO;
    if (s == "ENOSPC") return ENOSPC;
    if (s == "EACCES") return EACCES;
    if (s == "EISDIR") return EISDIR;
    if (s == "EINTR") return EINTR;
    std::fprintf(stderr, "inject: unknown error %s\n", s.c_str());
    std::exit(2);
}

}  // namespace

int main() {
    if (const char* log = std::getenv("MESFIT_INJECT_LOG"))
        log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* at = std::getenv("MESFIT_INJECT_CALL")) {
        fail_at = std::strtol(at, nullptr, 10);
        const char* e = std::getenv("MESFIT_INJECT_ERROR");
        std::string kind = e ? e : "EIO";
        fail_short = kind == "short";
        if (!fail_short)
            fail_errno = errno_named(kind);
    }
    // The calls of the plain run are counted; those only options make keep
    // the system's.
    platform::SysCalls calls = real;
    calls.open = i_open;
    calls.read = i_read;
    calls.write = i_write;
    calls.ftruncate = i_ftruncate;
    calls.lseek = i_lseek;
    calls.stat = i_stat;
    calls.access = i_access;
    calls.close = i_close;
    calls.isatty = i_isatty;
    calls.fstat = i_fstat;
    calls.wait_writable = i_wait_writable;
    calls.lock = i_lock;
    platform::sys = calls;
    runtime::start_run();
    mesfit::main_program();
}
