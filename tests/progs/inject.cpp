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
#include "recio/runtime.h"

namespace {

const platform::SysCalls real = platform::default_sys();
long counter = 0;
long fail_at = -1;
int fail_errno = 0;
bool fail_short = false;
int log_fd = -1;

enum class Call { open, read, write, ftruncate, lseek, stat, access, close, isatty, fstat };
const char* const call_names[] = {"open", "read", "write", "ftruncate", "lseek", "stat", "access", "close", "isatty", "fstat"};

void log_call(long n, Call c, int fd, long result) {
    if (log_fd < 0)
        return;
    char line[96];
    int k = std::snprintf(line, sizeof line, "%ld %s %d %ld\n", n, call_names[static_cast<int>(c)], fd, result);
    if (::write(log_fd, line, static_cast<std::size_t>(k)) != k)
        std::abort();
}

// The number of this call, and whether it is the one to fail.
bool this_one_fails(long& n) {
    n = ++counter;
    return n == fail_at;
}

template <typename R>
R failed(long n, Call c, int fd, R failure) {
    int e = fail_errno;
    log_call(n, c, fd, -1000 - e);
    errno = e;
    return failure;
}

int i_open(const char* path, int flags, mode_t mode) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::open, -1, -1);
    int r = real.open(path, flags, mode);
    log_call(n, Call::open, r, r);
    return r;
}

ssize_t i_read(int fd, void* p, size_t len) {
    long n;
    bool fail = this_one_fails(n);
    if (fail && !fail_short)
        return failed(n, Call::read, fd, ssize_t{-1});
    if (fail && len > 1)
        len /= 2;
    ssize_t r = real.read(fd, p, len);
    log_call(n, Call::read, fd, r);
    return r;
}

ssize_t i_write(int fd, const void* p, size_t len) {
    long n;
    bool fail = this_one_fails(n);
    if (fail && !fail_short)
        return failed(n, Call::write, fd, ssize_t{-1});
    if (fail && len > 1)
        len /= 2;
    ssize_t r = real.write(fd, p, len);
    log_call(n, Call::write, fd, r);
    return r;
}

int i_ftruncate(int fd, off_t length) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::ftruncate, fd, -1);
    int r = real.ftruncate(fd, length);
    log_call(n, Call::ftruncate, fd, r);
    return r;
}

off_t i_lseek(int fd, off_t offset, int whence) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::lseek, fd, off_t{-1});
    off_t r = real.lseek(fd, offset, whence);
    log_call(n, Call::lseek, fd, r);
    return r;
}

int i_stat(const char* path, struct stat* st) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::stat, -1, -1);
    int r = real.stat(path, st);
    log_call(n, Call::stat, -1, r);
    return r;
}

int i_access(const char* path, int how) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::access, -1, -1);
    int r = real.access(path, how);
    log_call(n, Call::access, -1, r);
    return r;
}

int i_close(int fd) {
    long n;
    if (this_one_fails(n) && !fail_short) {
        real.close(fd);  // the descriptor is released all the same
        return failed(n, Call::close, fd, -1);
    }
    int r = real.close(fd);
    log_call(n, Call::close, fd, r);
    return r;
}

int i_isatty(int fd) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::isatty, fd, 0);
    int r = real.isatty(fd);
    log_call(n, Call::isatty, fd, r);
    return r;
}

int i_fstat(int fd, struct stat* st) {
    long n;
    if (this_one_fails(n) && !fail_short)
        return failed(n, Call::fstat, fd, -1);
    int r = real.fstat(fd, st);
    log_call(n, Call::fstat, fd, r);
    return r;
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
    platform::sys = {i_open, i_read, i_write, i_ftruncate, i_lseek, i_stat, i_access, i_close, i_isatty, i_fstat};
    recio::start_run();
    mesfit::main_program();
}
