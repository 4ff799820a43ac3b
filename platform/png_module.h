// The boundary between the program and its PNG encoder module.
//
// Contract:
// - The encoder lives in the module `mesfit_png.so`, so that only a run that
//   writes an image loads libpng. Its one entry, mesfit_png_encoder(), with
//   C linkage, returns the encoder's table; everything else is hidden.
// - encode() turns `width` x `height` palette indices (row by row from the
//   top, each below `colours`) and the palette's 8-bit colours into the bytes
//   of an 8-bit palette PNG. It returns them in `*out`, allocated with
//   malloc() for the caller to free(), and their count in `*size`; or false
//   with a short text of the cause in `why` (at most why_size bytes, ended
//   by a zero). It never touches a file and never writes to standard output
//   or standard error.
// - png_encoder() is the program's way to the table: nullptr when the
//   encoder cannot be had (the module or libpng is missing, or the module is
//   of another version).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/graphics.h"

namespace platform {

struct PngEncoder {
    std::uint32_t version;
    bool (*encode)(const std::uint8_t* pixels, int width, int height, const gfx::Rgb* palette,
                   std::size_t colours, unsigned char** out, std::size_t* size, char* why,
                   std::size_t why_size);
};

// Changes whenever PngEncoder changes shape.
constexpr std::uint32_t png_encoder_version = 1;

constexpr const char* png_module_name = "mesfit_png.so";
constexpr const char* png_entry_name = "mesfit_png_encoder";

const PngEncoder* png_encoder();

}  // namespace platform

extern "C" {
const platform::PngEncoder* mesfit_png_encoder();
}
