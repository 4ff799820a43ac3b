/*
 * Writes an option's file with one open, write and close, turning the first failure into text for
 * the caller.
 */
#include "mesfit/outfile.h"

#include <cerrno>

#include "platform/sys.h"

namespace mesfit::outfile {

std::string refusal(const std::string&) { return {}; }

bool write(const std::string& path, std::string_view bytes, std::string& why) {
    const int fd = platform::sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = platform::system_text(errno);
        return false;
    }
    const int err = platform::write_fully(fd, bytes.data(), bytes.size());
    const int closed = platform::sys.close(fd) == 0 ? 0 : errno;
    if (err != 0 || closed != 0) {
        // The write's error wins over the close's; a negative result, which is no errno, is told
        // as ENOSPC.
        why = platform::system_text(err > 0 ? err : err == 0 ? closed : ENOSPC);
        return false;
    }
    return true;
}

}  // namespace mesfit::outfile
