#include "platform/sys.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
const SysCalls posix_calls{sys_open, ::read, ::write, ::ftruncate, ::lseek, sys_stat, ::access, ::close};
}  // namespace

SysCalls sys = posix_calls;

const SysCalls& default_sys() { return posix_calls; }

bool write_fully(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = sys.write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace platform
