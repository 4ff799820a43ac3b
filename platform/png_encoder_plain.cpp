// The PNG encoder of a build without libpng (the Windows build: Debian has
// no libpng for it): the plain encoder of platform/png_plain.h, linked in.
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/png_module.h"
#include "platform/png_plain.h"

namespace platform {

namespace {

bool encode(const std::uint8_t* pixels, int width, int height, const gfx::Rgb* palette, std::size_t colours,
            unsigned char** out, std::size_t* size, char* why, std::size_t why_size) {
    const std::string png = encode_indexed_png(pixels, width, height, std::span<const gfx::Rgb>(palette, colours));
    const char* problem = png.empty() ? "the picture cannot be encoded" : nullptr;
    unsigned char* bytes = nullptr;
    if (problem == nullptr) {
        bytes = static_cast<unsigned char*>(std::malloc(png.size()));
        if (bytes == nullptr)
            problem = "out of memory";
    }
    if (problem != nullptr) {
        if (why_size > 0) {
            std::strncpy(why, problem, why_size - 1);
            why[why_size - 1] = '\0';
        }
        return false;
    }
    std::memcpy(bytes, png.data(), png.size());
    *out = bytes;
    *size = png.size();
    return true;
}

const PngEncoder plain_encoder{png_encoder_version, encode};

}  // namespace

const PngEncoder* png_encoder() { return &plain_encoder; }

}  // namespace platform
