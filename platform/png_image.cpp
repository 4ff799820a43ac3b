/*
 * Writes a palette picture to a file, encoding it wholly in memory before the path is opened, so a
 * failed encoding leaves an existing file untouched. Failures return false with the reason in
 * `why`.
 */
#include "platform/png_image.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/png_module.h"
#include "platform/sys.h"

namespace platform {

namespace {

// Frees the encoder's malloc block on every return; a null pointer is harmless.
struct Bytes {
    unsigned char* p = nullptr;
    ~Bytes() { std::free(p); }
};

}  // namespace

bool write_indexed_png(const std::string& path, const std::uint8_t* pixels, int width, int height,
                       std::span<const gfx::Rgb> palette, std::string& why) {
    const PngEncoder* encoder = png_encoder();
    if (encoder == nullptr) {
        why = std::string("the PNG encoder ") + png_module_name + " cannot be loaded";
        return false;
    }
    Bytes bytes;
    std::size_t size = 0;
    char text[256] = "";
    if (!encoder->encode(pixels, width, height, palette.data(), palette.size(), &bytes.p, &size, text, sizeof text)) {
        why = text;
        return false;
    }
    int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::string(system_text(errno));
        return false;
    }
    const int written = write_fully(fd, reinterpret_cast<const char*>(bytes.p), size);
    bool ok = written == 0;
    // A write that took nothing carries no error number of its own, so it is reported as a full
    // disk.
    int err = written == write_took_nothing ? ENOSPC : written;
    // The close comes first in the test so that it also happens after a failed write, whose error
    // is then kept.
    if (sys.close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        why = std::string(system_text(err));
    return ok;
}

}  // namespace platform
