// An indexed picture written to a file as a PNG image.
//
// Contract:
// - write_indexed_png() writes `width` x `height` pixels, row by row from
//   the top, each a palette index below `palette.size()` (at most 256), as
//   an 8-bit palette PNG whose palette holds exactly the given 8-bit
//   colours, so a decoder gives back those colours bit for bit.
// - The file at `path` is created or replaced; the image is assembled in
//   memory first and handed to the file through platform::sys, so a test can
//   make the file fail like any other.
// - On failure it returns false with `why` set to a short text of the cause
//   (the system's text for a failing file call); a file that failed part-way
//   may be left behind incomplete. It never writes to standard output or
//   standard error and never ends the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/graphics.h"

namespace platform {

bool write_indexed_png(const std::string& path, const std::uint8_t* pixels, int width, int height,
                       std::span<const gfx::Rgb> palette, std::string& why);

}  // namespace platform
