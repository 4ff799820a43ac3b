/*
 * Fills the call table with the POSIX calls themselves or thin wrappers over them. Callers go
 * through the mutable copy `sys`, while default_sys() gives the constant original to restore from.
 * The _at wrappers resolve relative names against a held folder descriptor, and an identity is the
 * device and inode pair of a stat. fill_standard_descriptors() has to run before other opens, so
 * that none of them takes a console slot.
 */
#include "platform/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace platform {

namespace {

// A folder is held for the names in it: where the system can hold it
// without reading it (O_PATH), a folder that may be written but not read
// (a drop box) is held too.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int sys_wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    // There is no timeout. A hangup or error on the descriptor also ends the wait with 0, and the
    // next write then reports the cause.
    return ::poll(&p, 1, -1) < 0 ? -1 : 0;
}
int sys_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
int sys_identity(const char* path, FileIdentity* id) {
    struct stat st;
    if (::stat(path, &st) != 0)
        return -1;
    *id = identity_of(st);
    return 0;
}
int sys_fd_identity(int fd, FileIdentity* id) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    *id = identity_of(st);
    return 0;
}
int sys_set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int sys_open_folder(const char* path) { return ::open(path, folder_flags); }
int sys_open_at(int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }
int sys_lstat_at(int dir, const char* name, struct stat* st) { return ::fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW); }
int sys_stat_at(int dir, const char* name, struct stat* st) { return ::fstatat(dir, name, st, 0); }
int sys_identity_at(int dir, const char* name, FileIdentity* id) {
    struct stat st;
    if (::fstatat(dir, name, &st, 0) != 0)
        return -1;
    *id = identity_of(st);
    return 0;
}
int sys_rename_at(int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); }
int sys_unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0); }
int sys_fchown(int fd, unsigned owner, unsigned group) {
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int sys_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int sys_lock_holder(const char* name, int fd) {
    const std::string folder = split_path(name).folder;
    // Not folder_flags: flock() refuses an O_PATH descriptor with EBADF. The dup() fallback shares
    // the open of `fd`, so a lock taken through either is the same lock.
    const int got = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return got >= 0 ? got : ::dup(fd);
}

// Filled by position, so the order must follow the members of SysCalls; swapping two of one type,
// such as stat and lstat, would still compile.
const SysCalls posix_calls{sys_open,  ::read,     ::write,   ::ftruncate, ::lseek,       sys_stat,
                           ::access,  ::close,    ::isatty,  sys_fstat,   sys_wait_writable, sys_lstat, ::rename,
                           ::unlink,  ::chdir,    sys_identity, sys_fd_identity, sys_set_blocking,
                           sys_open_folder, sys_open_at, sys_lstat_at, sys_stat_at, sys_identity_at,
                           sys_rename_at, sys_unlink_at, ::fchmod, sys_fchown, sys_lock, ::dup, sys_lock_holder,
                           ::getcwd};
}  // namespace

SysCalls sys = posix_calls;

const SysCalls& default_sys() { return posix_calls; }

int fill_standard_descriptors(int& err) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (sys.fstat(fd, &st) == 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: those below it are open.
        int got = sys.open("/dev/null", O_RDWR, 0);
        if (got == fd)
            continue;
        // An open that succeeded on another number has set no errno, so EBADF stands for it; `err`
        // is stored before close() can change errno.
        err = got < 0 ? errno : EBADF;
        if (got >= 0)
            sys.close(got);
        return fd;
    }
    return -1;
}

// With these signals ignored, the write itself returns -1 with errno set, which write_fully()
// passes on to its caller.
void start_console() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
