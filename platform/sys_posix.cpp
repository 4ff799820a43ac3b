#include "platform/sys.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
const SysCalls posix_calls{sys_open, ::read, ::write, ::ftruncate, ::lseek, sys_stat, ::access, ::close, ::isatty};
}  // namespace

SysCalls sys = posix_calls;

const SysCalls& default_sys() { return posix_calls; }

}  // namespace platform
