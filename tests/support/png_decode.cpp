/*
 * Turns PNG bytes held in memory into 8-bit RGB rows through libpng's simplified API, and supplies
 * a fixed colour table and repeatable pseudo-random palette indices. When libpng rejects an image,
 * its message goes into the result's error text and the pixels stay empty. A build without libpng
 * keeps the same function, which then reports an error for every input.
 */
#include "png_decode.h"

#include <cstring>

#if MESFIT_HAVE_PNG
#include <png.h>
#endif

namespace testsupport {

const Rgb8 screen_colours[16] = {
    {0, 0, 0},     {0, 0, 170},    {0, 170, 0},     {0, 170, 170}, {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255}, {85, 255, 85},  {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

#if MESFIT_HAVE_PNG
DecodedPng decode_png(const std::string& bytes) {
    DecodedPng d;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        d.error = image.message;
        return d;
    }
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    // Read before `format` is overwritten below with the layout wanted for the output.
    d.indexed = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    d.palette_entries = static_cast<int>(image.colormap_entries);
    image.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
        d.error = image.message;
        d.rgb.clear();
    }
    png_image_free(&image);
    return d;
}
#else
DecodedPng decode_png(const std::string&) {
    DecodedPng d;
    d.error = "no libpng in this build";
    return d;
}
#endif

std::vector<std::uint8_t> random_indices(int n, int entries, std::uint32_t seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n));
    for (auto& p : px) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same sequence everywhere. From
        // seed 0 the first value is 1013904223; shifted right by 16 it is 15470, which for 16
        // entries gives index 14. `entries` must be 1 to 256.
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(entries));
    }
    return px;
}

}  // namespace testsupport
