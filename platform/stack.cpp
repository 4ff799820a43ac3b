/*
 * Sends one message to a freshly opened console device, else to descriptor 2, and leaves the
 * interrupted code's errno intact.
 */
#include "platform/stack.h"

#include <cerrno>

#include "platform/sys.h"

namespace platform::stack {

void write_console_device(const char* text, std::size_t n) {
    int saved = errno;
    int fd = open_console_device();
    int out = fd >= 0 ? fd : 2;
    platform::write_fully(out, text, n);
    if (fd >= 0)
        platform::sys.close(fd);
    errno = saved;
}

}  // namespace platform::stack
