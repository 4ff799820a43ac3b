#include "platform/sys.h"
#include "platform/sys_win.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

namespace {

// The Windows error behind the errno value of the last failing call, for
// the system's own text of the cause.
thread_local DWORD last_windows_error = 0;
thread_local int last_errno = 0;

int errno_for(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    default:
        return EIO;
    }
}

// Sets errno from the calling thread's last Windows error; returns -1.
int fail() {
    last_windows_error = GetLastError();
    last_errno = errno_for(last_windows_error);
    errno = last_errno;
    return -1;
}

// A call that succeeds leaves no Windows cause behind for a later errno
// value that a test's substitute sets.
template <typename T>
T done(T result) {
    last_windows_error = 0;
    return result;
}

int fail_with(int e) {
    last_windows_error = 0;
    last_errno = e;
    errno = e;
    return -1;
}

// A standard stream of a process started without one has the C run-time's
// mark -2 instead of a handle.
HANDLE handle_of(int fd) {
    intptr_t h = _get_osfhandle(fd);
    return h == -1 || h == -2 || h == 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Opens with CreateFile, which neither cuts an existing file nor gives the
// handle to child processes, and hands the handle to a C run-time file
// number so that the table's callers keep their small integers.
int win_open(const char* path, int flags, mode_t) {
    // A folder is told as such, the same for a file that is read and one
    // that is written (the system would refuse the second with "Access is
    // denied" and let the first be opened).
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail_with(EISDIR);
    const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD access = GENERIC_READ;
    if (access_mode == O_WRONLY)
        access = GENERIC_WRITE;
    else if (access_mode == O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = (flags & O_CREAT) ? ((flags & O_EXCL) ? CREATE_NEW : OPEN_ALWAYS) : OPEN_EXISTING;
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail();
    if (flags & O_TRUNC) {
        if (!SetEndOfFile(h)) {
            int r = fail();
            CloseHandle(h);
            return r;
        }
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (access_mode == O_RDONLY ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(h);
        return fail_with(EMFILE);
    }
    return done(fd);
}

// Standard input read ahead by one byte, where the system cannot tell
// whether a read would wait (a pipe it cannot look into, as under Wine):
// a thread makes the read, and the next read of standard input takes its
// result.
struct Lookahead {
    HANDLE thread = nullptr;
    HANDLE source = nullptr;
    char byte = 0;
    DWORD got = 0;
    DWORD error = 0;
    volatile LONG finished = 0;
};
Lookahead ahead;

DWORD WINAPI read_ahead(void*) {
    ahead.error = ReadFile(ahead.source, &ahead.byte, 1, &ahead.got, nullptr) ? 0 : GetLastError();
    InterlockedExchange(&ahead.finished, 1);
    return 0;
}

bool lookahead_ready(HANDLE h) {
    if (ahead.thread == nullptr) {
        ahead.source = h;
        ahead.got = 0;
        ahead.error = 0;
        ahead.finished = 0;
        ahead.thread = CreateThread(nullptr, 64 * 1024, read_ahead, nullptr, 0, nullptr);
        if (ahead.thread == nullptr)
            return true;
    }
    return InterlockedCompareExchange(&ahead.finished, 0, 0) != 0;
}

ssize_t take_lookahead(void* buf, size_t n) {
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(ahead.thread);
    ahead.thread = nullptr;
    if (ahead.error == ERROR_BROKEN_PIPE || ahead.error == ERROR_HANDLE_EOF || (ahead.error == 0 && ahead.got == 0))
        return done(ssize_t{0});
    if (ahead.error != 0) {
        SetLastError(ahead.error);
        return fail();
    }
    if (n == 0)
        return done(ssize_t{0});
    static_cast<char*>(buf)[0] = ahead.byte;
    return done(ssize_t{1});
}

// The console: a break request ends a console read early with nothing read
// and the "operation aborted" error; the read goes on, as a POSIX read does
// after a handled signal. The end of a pipe is the end of the data.
ssize_t win_read(int fd, void* buf, size_t n) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    if (fd == 0 && ahead.thread != nullptr)
        return take_lookahead(buf, n);
    const bool console = GetFileType(h) == FILE_TYPE_CHAR;
    for (;;) {
        DWORD got = 0;
        DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        SetLastError(ERROR_SUCCESS);
        BOOL ok = ReadFile(h, buf, want, &got, nullptr);
        DWORD e = GetLastError();
        if (console && got == 0 && e == ERROR_OPERATION_ABORTED)
            continue;
        if (ok)
            return done(static_cast<ssize_t>(got));
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF)
            return done(ssize_t{0});
        return fail();
    }
}

ssize_t win_write(int fd, const void* buf, size_t n) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    DWORD put = 0;
    DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!WriteFile(h, buf, want, &put, nullptr))
        return fail();
    return done(static_cast<ssize_t>(put));
}

off_t win_lseek(int fd, off_t offset, int whence) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER to, at;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, &at, method))
        return fail();
    return done(static_cast<off_t>(at.QuadPart));
}

// Cuts (or extends) the file at `length` and leaves the file position where
// it was, as POSIX ftruncate does.
int win_ftruncate(int fd, off_t length) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    if (length < 0)
        return fail_with(EINVAL);
    LARGE_INTEGER zero{}, here, to;
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT))
        return fail();
    to.QuadPart = length;
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        int r = fail();
        SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
        return r;
    }
    if (!SetFilePointerEx(h, here, nullptr, FILE_BEGIN))
        return fail();
    return done(0);
}

// The read-only attribute stands for the missing write permission bits.
int win_stat(const char* path, struct stat* st) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a))
        return fail();
    std::memset(st, 0, sizeof *st);
    unsigned mode = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
    mode |= 0444;
    if (!(a.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        mode |= 0222;
    st->st_mode = static_cast<decltype(st->st_mode)>(mode);
    st->st_size = static_cast<decltype(st->st_size)>(ULONGLONG{a.nFileSizeHigh} << 32 | a.nFileSizeLow);
    st->st_nlink = 1;
    return done(0);
}

int win_access(const char* path, int how) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail();
    if ((how & W_OK) && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail_with(EACCES);
    return done(0);
}

int win_close(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    // _close closes the handle too; its own failure keeps the system's code.
    SetLastError(ERROR_SUCCESS);
    if (_close(fd) != 0) {
        if (GetLastError() == ERROR_SUCCESS)
            return fail_with(errno);
        return fail();
    }
    return done(0);
}

// The kind of a handle's file and its permission bits, as stat gives them:
// a reparse point stands for a symbolic link, the read-only attribute for
// the missing write bits.
int describe(HANDLE h, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    unsigned mode = 0666;
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info))
            return fail();
        const DWORD a = info.dwFileAttributes;
        mode = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? S_IFLNK : (a & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
        mode |= (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY) ? 0444 : 0666;
        st->st_size = static_cast<decltype(st->st_size)>(ULONGLONG{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
        st->st_nlink = 1;
        break;
    }
    case FILE_TYPE_CHAR:
        mode |= _S_IFCHR;
        break;
    case FILE_TYPE_PIPE:
        mode |= _S_IFIFO;
        break;
    default:
        break;
    }
    st->st_mode = static_cast<decltype(st->st_mode)>(mode);
    return done(0);
}

int win_fstat(int fd, struct stat* st) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    return describe(h, st);
}

// A terminal is a console: a character device that has a console mode (the
// NUL device is a character device too, but none).
int win_isatty(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF) + 1;
    DWORD mode;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode))
        return done(1);
    fail_with(ENOTTY);
    return 0;
}

// A Windows pipe never says EAGAIN to these calls; should a write ever be
// refused for now, it is tried again a moment later.
int win_wait_writable(int) {
    Sleep(1);
    return done(0);
}

// The entry itself, opened without any access (which a device such as NUL
// and a folder allow too) and without following a reparse point.
HANDLE open_entry(const char* path, DWORD extra_flags) {
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
}


int win_lstat(const char* path, struct stat* st) {
    HANDLE h = open_entry(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return fail();
    const int r = describe(h, st);
    CloseHandle(h);
    return r;
}

int win_rename(const char* from, const char* to) {
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail();
    return done(0);
}

int win_unlink(const char* path) {
    if (!DeleteFileA(path))
        return fail();
    return done(0);
}

int win_chdir(const char* path) {
    if (!SetCurrentDirectoryA(path))
        return fail();
    return done(0);
}

int identity_of(HANDLE h, FileIdentity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return fail_with(EBADF);
    id->volume = info.dwVolumeSerialNumber;
    id->index = ULONGLONG{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return done(0);
}

int win_identity(const char* path, FileIdentity* id) {
    HANDLE h = open_entry(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return fail();
    const int r = identity_of(h, id);
    CloseHandle(h);
    return r;
}

int win_fd_identity(int fd, FileIdentity* id) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    return identity_of(h, id);
}

// Windows files never wait at their open: nothing to undo.
int win_set_blocking(int) { return done(0); }

// A folder held by a handle of its own that shares no deletion: while the
// run holds it, the folder cannot be removed or renamed away, so nothing
// else can be put under its path and its path stays the one to it.
int win_open_folder(const char* path) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return fail_with(ENOTDIR);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(h);
        return fail_with(EMFILE);
    }
    return done(fd);
}

// The path of `name` in the folder held as `dir`: where that folder is now,
// as the system names it, without the prefix that would keep the system
// from taking the name as it takes any other (dropping final dots and
// blanks). Empty, with errno set, when the folder has no such path.
std::string path_in(int dir, const char* name) {
    HANDLE h = handle_of(dir);
    if (h == INVALID_HANDLE_VALUE) {
        fail_with(EBADF);
        return {};
    }
    char buf[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof buf) {
        fail();
        return {};
    }
    std::string folder(buf, n);
    if (folder.rfind("\\\\?\\UNC\\", 0) == 0)
        folder = "\\\\" + folder.substr(8);
    else if (folder.rfind("\\\\?\\", 0) == 0)
        folder = folder.substr(4);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder + name;
}

int win_open_at(int dir, const char* name, int flags, mode_t mode) {
    const std::string p = path_in(dir, name);
    return p.empty() ? -1 : win_open(p.c_str(), flags, mode);
}

int win_lstat_at(int dir, const char* name, struct stat* st) {
    const std::string p = path_in(dir, name);
    return p.empty() ? -1 : win_lstat(p.c_str(), st);
}

int win_stat_at(int dir, const char* name, struct stat* st) {
    const std::string p = path_in(dir, name);
    return p.empty() ? -1 : win_stat(p.c_str(), st);
}

int win_identity_at(int dir, const char* name, FileIdentity* id) {
    const std::string p = path_in(dir, name);
    return p.empty() ? -1 : win_identity(p.c_str(), id);
}

int win_rename_at(int dir, const char* from, const char* to) {
    const std::string a = path_in(dir, from);
    const std::string b = path_in(dir, to);
    return a.empty() || b.empty() ? -1 : win_rename(a.c_str(), b.c_str());
}

int win_unlink_at(int dir, const char* name) {
    const std::string p = path_in(dir, name);
    return p.empty() ? -1 : win_unlink(p.c_str());
}

// Only a file with write permission is ever replaced, and Windows has no
// other permission bits and no owner to hand on here.
int win_fchmod(int, mode_t) { return done(0); }
int win_fchown(int, unsigned, unsigned) { return done(0); }

// The file's own lock, on one byte far beyond any data, so that it stops
// no one from reading the file: only another run's lock meets it.
int win_lock(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(EBADF);
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x40000000;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return done(0);
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING || e == ERROR_SHARING_VIOLATION)
        return fail_with(EWOULDBLOCK);
    return fail();
}

char* win_getcwd(char* buf, size_t n) {
    const DWORD got = GetCurrentDirectoryA(static_cast<DWORD>(n), buf);
    if (got == 0) {
        fail();
        return nullptr;
    }
    if (got >= n) {
        fail_with(ERANGE);
        return nullptr;
    }
    done(0);
    return buf;
}

int win_dup(int fd) {
    const int got = _dup(fd);
    return got < 0 ? fail_with(errno) : done(got);
}

int win_lock_holder(const char*, int fd) { return win_dup(fd); }

const SysCalls win_calls{win_open,   win_read,        win_write,       win_ftruncate, win_lseek,  win_stat,
                         win_access, win_close,       win_isatty,      win_fstat,     win_wait_writable, win_lstat,  win_rename,
                         win_unlink, win_chdir,       win_identity,    win_fd_identity, win_set_blocking,
                         win_open_folder, win_open_at, win_lstat_at, win_stat_at, win_identity_at,
                         win_rename_at, win_unlink_at, win_fchmod, win_fchown, win_lock, win_dup, win_lock_holder,
                         win_getcwd};

// The system's message for a Windows error in a buffer of its own, without
// the period and line end it comes with; nullptr when the system has none.
const char* windows_text(DWORD code) {
    static char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    if (n >= sizeof text)
        n = 0;
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        --n;
    if (n > 0 && text[n - 1] == '.')
        --n;
    text[n] = '\0';
    return n > 0 ? text : nullptr;
}

}  // namespace

SysCalls sys = win_calls;

const SysCalls& default_sys() { return win_calls; }

const char* system_description(int err) {
    if (err == last_errno && last_windows_error != 0)
        if (const char* t = windows_text(last_windows_error))
            return t;
    if (err < 0 || err >= 200)
        return nullptr;
    const char* t = std::strerror(err);
    return std::strcmp(t, "Unknown error") == 0 ? nullptr : t;
}

int fill_standard_descriptors(int& err) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (handle_of(fd) != INVALID_HANDLE_VALUE)
            continue;
        // The C run-time keeps the numbers 0 to 2 for the standard streams
        // even without a handle: the null device is put in place there.
        int got = sys.open("NUL", O_RDWR, 0);
        if (got < 0) {
            err = errno;
            return fd;
        }
        if (got != fd) {
            const bool placed = _dup2(got, fd) == 0;
            sys.close(got);
            if (!placed) {
                err = EBADF;
                return fd;
            }
        }
    }
    return -1;
}

bool input_ready(int fd) {
    if (fd == 0 && ahead.thread != nullptr)
        return lookahead_ready(nullptr);
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: {
        DWORD avail = 0;
        if (PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
            return avail > 0;
        const DWORD e = GetLastError();
        if (fd == 0 && (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION))
            return lookahead_ready(h);
        return true;  // closed: the read meets the end
    }
    case FILE_TYPE_CHAR: {
        // A console read returns once Enter is pressed.
        INPUT_RECORD rec[64];
        DWORD n = 0;
        if (!PeekConsoleInputA(h, rec, 64, &n))
            return true;
        for (DWORD i = 0; i < n; ++i)
            if (rec[i].EventType == KEY_EVENT && rec[i].Event.KeyEvent.bKeyDown &&
                rec[i].Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
                return true;
        return false;
    }
    default:
        return true;
    }
}

void start_console() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

}  // namespace platform
