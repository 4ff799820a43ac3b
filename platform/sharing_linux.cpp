#include "platform/sharing.h"

#include <sys/sysmacros.h>

namespace platform {

// The character devices of Linux's terminals: virtual consoles and serial
// lines (4), /dev/tty, /dev/console and /dev/ptmx (5), pseudo-terminals
// (136-143), and the serial drivers of the low-speed range (204, 207).
bool terminal(const struct stat& device) {
    if (!S_ISCHR(device.st_mode))
        return false;
    const unsigned m = major(device.st_rdev);
    return m == 4 || m == 5 || (m >= 136 && m <= 143) || m == 204 || m == 207;
}

}  // namespace platform
