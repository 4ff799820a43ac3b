// The three markers of the residual plot, as strokes in pixels around the
// marker's point (+y is lower on the screen). The screen draws them
// (draw_marker) and the figure draws the same strokes, so the two show an
// element by the same shape.
//
// Contract: a constant table, nothing else; strokes_of() never fails and
// takes any shape number (0 and 1 have shapes of their own, every other
// number is the small cross).
#pragma once

#include <cstdint>
#include <span>

namespace common::markers {

struct Stroke {
    int x1, y1, x2, y2;
};

// Nine pixels across and three thick.
inline constexpr Stroke thick_plus[] = {{4, 0, -4, 0}, {4, 1, -4, 1}, {4, -1, -4, -1},
                                        {0, 4, 0, -4}, {1, 4, 1, -4}, {-1, 4, -1, -4}};
// Two crosses of 8 x 8, and the flatter ones of 12 x 8 a pixel to each side.
inline constexpr Stroke bold_cross[] = {{4, 4, -4, -4}, {-4, 4, 4, -4}, {7, 4, -5, -4},
                                        {-5, 4, 7, -4}, {5, 4, -7, -4}, {-7, 4, 5, -4}};
// Five pixels across.
inline constexpr Stroke small_cross[] = {{2, 2, -2, -2}, {-2, 2, 2, -2}};

constexpr std::span<const Stroke> strokes_of(std::int32_t shape) {
    if (shape == 0)
        return thick_plus;
    if (shape == 1)
        return bold_cross;
    return small_cross;
}

}  // namespace common::markers
