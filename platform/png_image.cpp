#include "platform/png_image.h"

#include <fcntl.h>
#include <png.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/sys.h"

namespace platform {

namespace {

struct ImageGuard {
    png_image* image;
    ~ImageGuard() { png_image_free(image); }
};

// The PNG bytes of the picture; empty (with `why`) when libpng refuses it.
std::unique_ptr<unsigned char[]> encode(const std::uint8_t* pixels, int width, int height,
                                        std::span<const gfx::Rgb> palette, png_alloc_size_t& size,
                                        std::string& why) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    ImageGuard guard{&image};
    unsigned char colours[256 * 3];
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        colours[3 * i] = palette[i].r;
        colours[3 * i + 1] = palette[i].g;
        colours[3 * i + 2] = palette[i].b;
    }
    size = 0;
    if (palette.empty() || palette.size() > 256 ||
        !png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colours)) {
        why = image.message[0] ? image.message : "the picture cannot be encoded";
        return nullptr;
    }
    auto bytes = std::make_unique<unsigned char[]>(size);
    if (!png_image_write_to_memory(&image, bytes.get(), &size, 0, pixels, 0, colours)) {
        why = image.message;
        return nullptr;
    }
    return bytes;
}

}  // namespace

bool write_indexed_png(const std::string& path, const std::uint8_t* pixels, int width, int height,
                       std::span<const gfx::Rgb> palette, std::string& why) {
    png_alloc_size_t size = 0;
    auto bytes = encode(pixels, width, height, palette, size, why);
    if (!bytes)
        return false;
    int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const int written = write_fully(fd, reinterpret_cast<const char*>(bytes.get()), size);
    bool ok = written == 0;
    int err = written == write_took_nothing ? ENOSPC : written;
    if (sys.close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        why = std::strerror(err);
    return ok;
}

}  // namespace platform
