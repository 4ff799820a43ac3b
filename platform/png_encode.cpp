// The PNG encoder of the PNG module: libpng's simplified API.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "platform/png_module.h"

namespace platform {

namespace {

// Releases what libpng attached to the image on every way out of encode().
struct ImageGuard {
    png_image* image;
    ~ImageGuard() { png_image_free(image); }
};

// strncpy leaves no terminator when the text fills the space, so the last byte is set by hand; a
// size of 0 would wrap in the subtraction.
void say(char* why, std::size_t why_size, const char* text) {
    if (why_size == 0)
        return;
    std::strncpy(why, text, why_size - 1);
    why[why_size - 1] = '\0';
}

bool encode(const std::uint8_t* pixels, int width, int height, const gfx::Rgb* palette, std::size_t colours,
            unsigned char** out, std::size_t* size, char* why, std::size_t why_size) {
    png_image image;
    // libpng expects a zeroed structure, and the empty message lets the fallback text below apply
    // when the colour count is refused before libpng runs.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(colours);
    ImageGuard guard{&image};
    unsigned char rgb[256 * 3];
    for (std::size_t i = 0; i < colours && i < 256; ++i) {
        rgb[3 * i] = palette[i].r;
        rgb[3 * i + 1] = palette[i].g;
        rgb[3 * i + 2] = palette[i].b;
    }
    png_alloc_size_t n = 0;
    // With no buffer, this call only computes the size needed into `n`. The row stride of 0 means
    // rows of `width` bytes without padding.
    if (colours == 0 || colours > 256 || !png_image_write_to_memory(&image, nullptr, &n, 0, pixels, 0, rgb)) {
        say(why, why_size, image.message[0] ? image.message : "the picture cannot be encoded");
        return false;
    }
    // The caller owns this block after success and releases it with free().
    auto* bytes = static_cast<unsigned char*>(std::malloc(n));
    if (bytes == nullptr) {
        say(why, why_size, "out of memory");
        return false;
    }
    // `n` goes in as the capacity and comes back as the bytes written.
    if (!png_image_write_to_memory(&image, bytes, &n, 0, pixels, 0, rgb)) {
        say(why, why_size, image.message);
        std::free(bytes);
        return false;
    }
    *out = bytes;
    *size = n;
    return true;
}

const PngEncoder encoder = {png_encoder_version, encode};

}  // namespace

}  // namespace platform

// C linkage keeps the symbol name plain, so it can be looked up by text.
extern "C" __attribute__((visibility("default"))) const platform::PngEncoder* mesfit_png_encoder() {
    return &platform::encoder;
}
