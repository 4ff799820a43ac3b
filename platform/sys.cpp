/*
 * Carries bytes out through the replaceable call table and puts error numbers into words, without
 * allocating. write_fully keeps its place across partial writes and hands the cause of a failure
 * back as its result. For a number without a description, system_text has put_decimal spell it
 * into one static buffer, so the next such call overwrites the earlier view.
 */
#include "platform/sys.h"

#include <cerrno>
#include <cstring>

namespace platform {

int write_fully(int fd, const char* p, size_t n, size_t* written) {
    size_t done = 0;
    if (written)
        *written = 0;
    while (n > 0) {
        ssize_t k = sys.write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        // A non-blocking standard output on a full pipe: its reader is slow,
        // not gone.
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (sys.wait_writable(fd) == 0 || errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        if (k < 0)
            return errno != 0 ? errno : EIO;
        if (k == 0)
            return write_took_nothing;
        p += k;
        n -= static_cast<size_t>(k);
        done += static_cast<size_t>(k);
        if (written)
            *written = done;
    }
    return 0;
}

std::string_view system_text(int err) {
    if (const char* t = system_description(err)) {
        const std::size_t n = std::strlen(t);
        return {t, n < text_width ? n : text_width - 1};
    }
    // Not a number this system uses; written without the library.
    static char other[32];
    static const char head[] = "Unknown error ";
    std::memcpy(other, head, sizeof head - 1);
    std::size_t n = sizeof head - 1;
    // Negating in unsigned arithmetic is defined even for INT_MIN: it gives 2147483648, whose 10
    // digits fit after the 14-character head and the sign.
    unsigned v = err < 0 ? 0u - static_cast<unsigned>(err) : static_cast<unsigned>(err);
    if (err < 0)
        other[n++] = '-';
    n += put_decimal(v, other + n);
    return {other, n};
}

std::size_t put_decimal(unsigned v, char* out) {
    char digits[10];
    std::size_t k = 0;
    // Runs at least once, so 0 gives "0"; 305 is collected as 5, 0, 3 and reversed below.
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (std::size_t i = 0; i < k; ++i)
        out[i] = digits[k - 1 - i];
    return k;
}

}  // namespace platform
