// The PNG encoder of indexed pictures, the program's one image writer on
// every platform: plain integer work on bytes, so the same picture gives the
// same file everywhere, with no library to load (and none whose version
// could change a byte).
//
// Contract:
// - encode_indexed_png() gives the bytes of an 8-bit palette PNG of
//   `width` x `height` pixels (row by row from the top, each a palette index
//   below `palette.size()`), whose palette holds exactly the given 8-bit
//   colours: a decoder gives back those colours bit for bit. It builds the
//   file in memory and touches no file; every multi-byte number is written
//   most significant byte first, as PNG wants, whatever the machine's order.
// - The image data is one zlib stream of one deflate block with the fixed
//   codes, every row unfiltered; repeated bytes become matches at distance
//   1, so the screen's mostly blank rows take a few bytes each.
// - Returns an empty string when the picture cannot be a PNG (no colours,
//   more than 256, or a size of 0 or above 2^31 - 1).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "plot/graphics.h"

namespace plot {

std::string encode_indexed_png(const std::uint8_t* pixels, int width, int height,
                               std::span<const Rgb> palette);

}  // namespace plot
