/*
 * Finds the executable's folder, ending in '/' so that a file name can be appended directly; empty
 * means failure.
 */
#include <unistd.h>

#include "platform/posix_needs.h"

namespace platform {

// The kernel's link to the running executable.
std::string executable_dir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently, so a full buffer counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return {};
    std::string dir(path, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {};
    dir.resize(slash + 1);
    return dir;
}

}  // namespace platform
