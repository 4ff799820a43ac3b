#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/posix_needs.h"

namespace platform {

// The kernel's link to the running executable.
std::string executable_dir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return {};
    std::string dir(path, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {};
    dir.resize(slash + 1);
    return dir;
}

// The parent may already have ended between the fork and this call: then
// nobody would send the signal.
void tie_to_parent(int parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
}

void forbid_core_dump() { ::prctl(PR_SET_DUMPABLE, 0); }

int anonymous_memory(std::size_t bytes) {
    const int fd = ::memfd_create("mesfit-screen", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
