// The operating-system calls behind every file and console transfer.
//
// Contract: every open, read, write, truncate, seek, stat, fstat, close,
// rename, unlink, change of folder and terminal test that the program makes
// on a file or on the console goes through `platform::sys`, one table of
// plain function pointers. The table
// starts out pointing at the system's calls (on Windows, entries with the
// POSIX meaning built on the Win32 calls) and is never changed by the
// program itself; a test may replace any entry (for example with one that
// fails with ENOSPC) and restore it after. Each entry keeps the POSIX
// meaning of its return value and errno; file numbers 0, 1 and 2 are the
// console's.
//
// start_console() makes the console carry every byte unchanged and turns a
// console that went away into a failing write (EPIPE), and a file that would
// grow beyond the process's file-size limit into a failing write (EFBIG),
// never into the end of the process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

// Where no file number is ever inherited by another program, nothing needs
// to be asked for at the open.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
// Where no file is a FIFO, an open never waits for the other end.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// Where the system has no such flags, opens neither follow links of their
// own accord nor take a terminal as the controlling one.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
// A symbolic link, where the system's headers know none.
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif

namespace platform {

// What tells one file from every other on the machine, whatever the path
// to it: device and inode number; on Windows the volume's serial number and
// the file index. Two open names of one file (a link, a path through "..",
// another spelling of its name) have equal identities.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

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
    int (*fstat)(int fd, struct stat* st);
    // Waits until a write to `fd` (one that said EAGAIN: a non-blocking
    // descriptor whose pipe is full) can take bytes again: 0, or -1 with
    // errno (EINTR when a signal came first).
    int (*wait_writable)(int fd);
    // The entry itself, not what a symbolic link points to (on Windows, a
    // reparse point is a link; a device such as NUL is a character device).
    int (*lstat)(const char* path, struct stat* st);
    // Replaces `to` (the name itself, even when it is a link) in one step.
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*chdir)(const char* path);
    // The identity of the file that `path` names, links followed; of the
    // file open as `fd`. -1 with errno when there is none (a console or a
    // pipe on Windows has no identity).
    int (*identity)(const char* path, FileIdentity* id);
    int (*fd_identity)(int fd, FileIdentity* id);
    // Makes a file opened with O_NONBLOCK wait again in its transfers.
    int (*set_blocking)(int fd);
    // A folder held open (a descriptor; on Windows a handle behind one), so
    // that names taken relative to it stay in that folder whatever becomes
    // of its path meanwhile; closed with `close`.
    int (*open_folder)(const char* path);
    // The calls above, for the name `name` in the folder held as `dir`:
    // open, lstat, stat (links followed), identity, rename within the
    // folder and unlink.
    int (*open_at)(int dir, const char* name, int flags, mode_t mode);
    int (*lstat_at)(int dir, const char* name, struct stat* st);
    int (*stat_at)(int dir, const char* name, struct stat* st);
    int (*identity_at)(int dir, const char* name, FileIdentity* id);
    int (*rename_at)(int dir, const char* from, const char* to);
    int (*unlink_at)(int dir, const char* name);
    // Gives the file open as `fd` these permission bits, and this owner and
    // group (where the system has neither, nothing happens and 0 is
    // returned).
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, unsigned owner, unsigned group);
    // Takes the exclusive advisory lock of the file open as `fd` (on Windows
    // the file's own lock), never waiting: 0; -1 with EWOULDBLOCK when
    // another open of the file holds it; -1 with another errno (ENOLCK,
    // EOPNOTSUPP, ...) where the file system keeps no locks. The lock lasts
    // while any descriptor of this open (a dup) stays open.
    int (*lock)(int fd);
    int (*dup)(int fd);
    // A new descriptor whose `lock` stands for a run in the folder of the
    // file `name`, open as `fd`: on POSIX the folder itself, so that a table
    // linked into several folders stops no run in another folder (a folder
    // that may not be read, a drop box, is stood for by the file); on
    // Windows, which locks no folder, a copy of `fd`. -1 with errno.
    int (*lock_holder)(const char* name, int fd);
    // The current folder's path into `buf` of `n` bytes: buf, or nullptr
    // with errno.
    char* (*getcwd)(char* buf, size_t n);
};

extern SysCalls sys;

// The table as it was at program start.
const SysCalls& default_sys();

// Writes all `n` bytes through sys.write, going on after interruptions and
// partial writes, and waiting (sys.wait_writable) where a non-blocking
// descriptor cannot take bytes yet. Returns 0 when every byte is out; the
// errno of a write that failed; or write_took_nothing when a write of a
// non-empty piece accepted no byte at all (going on then could loop for
// ever). `written`, when given, receives how many bytes went out, also on a
// failure. Safe in a signal handler.
constexpr int write_took_nothing = -1;
int write_fully(int fd, const char* p, size_t n, size_t* written = nullptr);

// The system's standard text for an errno value ("No space left on
// device"), at most text_width - 1 characters; "Unknown error <n>" for a
// number the system does not use. It never allocates and is safe in a
// signal handler.
constexpr std::size_t text_width = 80;
std::string_view system_text(int err);

// Writes `v` in plain decimal (no sign, no leading zeros) at `out`, which
// has room for 10 characters, and returns how many it wrote. It never
// allocates and is safe in a signal handler.
std::size_t put_decimal(unsigned v, char* out);

// The system's adapter behind system_text: the C library's own constant
// text for a number it knows, untranslated (what strerror gives in the C
// locale), or nullptr; a table lookup, with no allocation, no locale and
// nothing to prepare at start-up. On Windows, for the errno of the table
// entry that failed last, the system's own message for its Windows error,
// without the final period and line end.
const char* system_description(int err);

// Opens /dev/null (through sys.open) on each of the standard descriptors 0,
// 1 and 2 that is not open, so that no file opened later can take the place
// of the console. Called once, before the program opens any file. Returns
// -1 when every slot is open afterwards; otherwise the slot that stays
// empty, with `err` the errno of the failed open: the caller must then not
// open any file.
int fill_standard_descriptors(int& err);

void start_console();

}  // namespace platform
