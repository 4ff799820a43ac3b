// Test support (Linux): whether a signal sent to a process has been taken
// by the thread that waits for it (platform/breakkey.h): the signal is no
// longer pending for the process, and a thread of it is back in its wait
// (rt_sigtimedwait), which it re-enters only once the signal's callback
// has returned. Read from /proc with plain system calls only (no
// allocation), so that a preloaded library may ask it of its own process
// from anywhere, even inside the allocator.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace testsupport::signals {

inline long read_small(const char* path, char* buf, long size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const long n = ::read(fd, buf, static_cast<size_t>(size - 1));
    ::close(fd);
    buf[n > 0 ? n : 0] = '\0';
    return n;
}

// The process's shared pending mask (ShdPnd) has `sig`.
inline bool pending(const char* proc, int sig) {
    char path[96], text[4096];
    std::strcpy(path, proc);
    std::strcat(path, "/status");
    if (read_small(path, text, sizeof text) <= 0)
        return false;
    const char* at = std::strstr(text, "ShdPnd:");
    if (at == nullptr)
        return false;
    const unsigned long long mask = std::strtoull(at + 7, nullptr, 16);
    return (mask >> (sig - 1)) & 1;
}

// Some thread of the process sleeps in rt_sigtimedwait.
inline bool waiting_thread(const char* proc) {
    char path[128];
    std::strcpy(path, proc);
    std::strcat(path, "/task");
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(8) char entries[4096];
    bool found = false;
    for (long n; !found && (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
        for (long at = 0; at < n && !found;) {
            const char* name = entries + at + 19;  // struct linux_dirent64's d_name
            const unsigned short length = *reinterpret_cast<const unsigned short*>(entries + at + 16);
            at += length;
            if (name[0] == '.')
                continue;
            char file[192], text[64];
            std::strcpy(file, path);
            std::strcat(file, "/");
            std::strcat(file, name);
            std::strcat(file, "/syscall");
            found = read_small(file, text, sizeof text) > 0 && std::strtol(text, nullptr, 10) == SYS_rt_sigtimedwait;
        }
    }
    ::close(dir);
    return found;
}

// `proc` is "/proc/<pid>" or "/proc/self".
inline bool taken(const char* proc, int sig) { return !pending(proc, sig) && waiting_thread(proc); }

}  // namespace testsupport::signals
