#include "platform/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int sys_wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, -1) < 0 ? -1 : 0;
}
const SysCalls posix_calls{sys_open, ::read,  ::write, ::ftruncate, ::lseek,    sys_stat,
                           ::access, ::close, ::isatty, sys_fstat,  sys_wait_writable};
}  // namespace

SysCalls sys = posix_calls;

const SysCalls& default_sys() { return posix_calls; }

const char* system_description(int err) { return ::strerrordesc_np(err); }

int fill_standard_descriptors(int& err) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (sys.fstat(fd, &st) == 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: those below it are open.
        int got = sys.open("/dev/null", O_RDWR, 0);
        if (got == fd)
            continue;
        err = got < 0 ? errno : EBADF;
        if (got >= 0)
            sys.close(got);
        return fd;
    }
    return -1;
}

void start_console() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
