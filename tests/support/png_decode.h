// Test support: a PNG image decoded back with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct DecodedPng {
    std::string error;             // why it could not be decoded; "" when it could
    int width = 0, height = 0;
    bool indexed = false;          // the file holds palette indices
    int palette_entries = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, row by row from the top
};

// Without libpng in the build (MESFIT_HAVE_PNG 0) nothing decodes; the
// tests of images skip then.
DecodedPng decode_png(const std::string& bytes);

struct Rgb8 {
    std::uint8_t r, g, b;
};
// The sixteen colours of the screen, written out: the 6-bit levels of the
// default palette, each level v shown as v << 2 | v >> 4.
extern const Rgb8 screen_colours[16];

// `n` palette indices below `entries`, from a linear congruential sequence
// started at `seed`.
std::vector<std::uint8_t> random_indices(int n, int entries, std::uint32_t seed);

}  // namespace testsupport
