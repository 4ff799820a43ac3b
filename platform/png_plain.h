// A plain PNG encoder of indexed pictures, for builds without libpng (the
// Windows build: Debian has no libpng for it).
//
// Contract:
// - encode_indexed_png() gives the bytes of an 8-bit palette PNG of
//   `width` x `height` pixels (row by row from the top, each a palette index
//   below `palette.size()`), whose palette holds exactly the given 8-bit
//   colours: a decoder gives back those colours bit for bit, as from the
//   libpng writer (platform/png_image.h); the files' bytes differ.
// - The image data is one zlib stream of one deflate block with the fixed
//   codes, every row unfiltered; repeated bytes become matches at distance
//   1, so the screen's mostly blank rows take a few bytes each.
// - Returns an empty string when the picture cannot be a PNG (no colours,
//   more than 256, or a size of 0 or above 2^31 - 1).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/graphics.h"

namespace platform {

std::string encode_indexed_png(const std::uint8_t* pixels, int width, int height,
                               std::span<const gfx::Rgb> palette);

}  // namespace platform
