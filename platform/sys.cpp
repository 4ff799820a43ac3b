#include "platform/sys.h"

#include <cerrno>

namespace platform {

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
