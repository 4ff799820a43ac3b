// The operating-system calls behind every file and console transfer.
//
// Contract: every open, read, write, truncate, seek, stat, close and
// terminal test that the program makes on a file or on the console goes
// through `platform::sys`, one table of plain function pointers. The table
// starts out pointing at the POSIX calls and is never changed by the program
// itself; a test may replace any entry (for example with one that fails with
// ENOSPC) and restore it after.
// Each entry keeps the POSIX meaning of its return value and errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    int (*ftruncate)(int fd, off_t length);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*stat)(const char* path, struct stat* st);
    int (*access)(const char* path, int how);
    int (*close)(int fd);
    int (*isatty)(int fd);
};

extern SysCalls sys;

// The table as it was at program start.
const SysCalls& default_sys();

// Writes all `n` bytes through sys.write, going on after interruptions and
// partial writes; false when a write fails or takes nothing.
bool write_fully(int fd, const char* p, size_t n);

}  // namespace platform
