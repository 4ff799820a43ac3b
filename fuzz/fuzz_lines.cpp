// Fuzz target: the line reader on arbitrary bytes, from a file or from the
// keyboard, with the system handing the bytes over in pieces of any size,
// against a reference written here from the rules of text input: a line
// ends at LF, a CR right before the LF is dropped, byte 26 at the start of
// a line is the end of the file and inside a line ends that line (the next
// read meets the end), at the keyboard a 26 anywhere is the end, a line is
// cut at 1024 characters, a last line without LF is a record. Every record
// must be the reference's line filled up with blanks to 1024 characters.
//
// Input: byte 0 chooses the keyboard (odd) or a file; byte 1 the size of the
// pieces the system reads (1 to 256, 0 meaning as large as asked); byte 2,
// when odd, makes the read after the data fail with EIO. The rest is the
// data.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "recio/files.h"

namespace {

constexpr int fake_fd = 1000;

const std::uint8_t* src = nullptr;
std::size_t src_size = 0, src_pos = 0, piece = 0;
bool fail_at_end = false;

ssize_t fake_read(int fd, void* p, std::size_t n) {
    if (fd != fake_fd)
        return platform::default_sys().read(fd, p, n);
    if (src_pos == src_size) {
        if (fail_at_end) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    std::size_t k = src_size - src_pos;
    if (k > n)
        k = n;
    if (piece != 0 && k > piece)
        k = piece;
    std::memcpy(p, src + src_pos, k);
    src_pos += k;
    return static_cast<ssize_t>(k);
}

// The records the rules give, in order, and how the reading ends.
struct Expected {
    std::vector<std::string> lines;
    bool ends_in_error = false;
};

Expected reference(const std::uint8_t* p, std::size_t n, bool keyboard, bool error_at_end) {
    Expected e;
    std::size_t i = 0;
    for (;;) {
        if (i == n) {
            e.ends_in_error = error_at_end;
            return e;
        }
        std::string line;
        bool ended_by_26 = false;
        std::size_t j = i;
        while (j < n && p[j] != '\n' && p[j] != 26)
            ++j;
        if (j < n && p[j] == 26) {
            if (keyboard || j == i)
                return e;  // the end of the file
            ended_by_26 = true;
        }
        line.assign(reinterpret_cast<const char*>(p + i), j - i);
        bool lf = j < n && p[j] == '\n';
        if (lf && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (!lf && !ended_by_26 && j == n && error_at_end) {
            // The read that would show the end of this last line fails.
            e.ends_in_error = true;
            return e;
        }
        if (line.size() > 1024)
            line.resize(1024);
        line.resize(1024, ' ');
        e.lines.push_back(line);
        if (ended_by_26)
            return e;
        i = lf ? j + 1 : j;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const bool keyboard = data[0] & 1;
    piece = data[1] == 0 ? 0 : 1 + (data[1] - 1) % 256;
    fail_at_end = data[2] & 1;
    src = data + 3;
    src_size = size - 3;
    src_pos = 0;
    platform::sys.read = fake_read;

    Expected want = reference(src, src_size, keyboard, fail_at_end);
    recio::Unit* u = new recio::Unit;
    u->fd = fake_fd;
    u->connected = true;
    u->is_keyboard = keyboard;
    std::vector<std::string> got;
    bool error = false;
    for (;;) {
        int err = 0;
        recio::LineStatus s = recio::read_line(*u, err);
        if (s == recio::LineStatus::record) {
            got.emplace_back(u->record, recio::record_length);
            if (got.size() > want.lines.size() + 1)
                break;
            continue;
        }
        if (s == recio::LineStatus::system_error) {
            error = true;
            if (err != EIO) {
                std::fprintf(stderr, "system error %d, not EIO\n", err);
                std::abort();
            }
        }
        break;
    }
    delete u;
    platform::sys = platform::default_sys();
    if (got != want.lines || error != want.ends_in_error) {
        std::fprintf(stderr, "records: got %zu, reference %zu; error: got %d, reference %d\n", got.size(),
                     want.lines.size(), error, want.ends_in_error);
        for (std::size_t k = 0; k < got.size() && k < want.lines.size(); ++k)
            if (got[k] != want.lines[k])
                std::fprintf(stderr, "first difference in record %zu\n", k + 1);
        std::abort();
    }
    return 0;
}
