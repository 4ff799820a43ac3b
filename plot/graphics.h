// The graphics screen: an indexed 1024 x 768 picture in 16 colours.
//
// Contract:
// - Four operations drive the screen: set_video_mode, set_colour, move_to
//   and line_to. Mode 260 is 1024 x 768 in 16 colours; mode -1 returns to
//   the text mode the program started in. Any other mode number cannot be
//   set: it returns 0 and changes nothing.
// - set_video_mode(260) asks the presenter to show the screen (a window).
//   When the presenter cannot (no display), the mode cannot be set: the
//   result is 0, no graphics mode is active, and set_colour and line_to do
//   nothing. When it can: the screen is cleared to colour 0, the current
//   position is (0, 0), the current colour 15, the clip region the whole
//   screen and the palette the default one; the result is 48, the text rows
//   of 1024 x 768 with a 16-pixel font. set_video_mode(-1) hides the screen
//   and returns 25, the rows of the starting text mode, also when no
//   graphics mode was active.
// - set_colour keeps the low four bits of its argument; while no graphics
//   mode is active it does nothing.
// - move_to and line_to always update the current position; line_to draws
//   only while a graphics mode is active. Coordinates are 16-bit signed;
//   pixels outside the screen are not drawn and are no error.
// - The pixels of line_to from (x0, y0) to (x1, y1): let the major axis be x
//   when |x1 - x0| >= |y1 - y0|, else y, and n the extent along it. For each
//   i = 0..n the line has the pixel whose major coordinate is major0 + i
//   (stepping towards major1) and whose minor coordinate is the ideal
//   line's value minor0 + i * (minor1 - minor0) / n rounded to the nearest
//   integer; an exact half goes to the smaller coordinate (left, or up).
//   So both end points are drawn, a line has n + 1 pixels, and the same
//   pixels are drawn in either direction. Clipping removes exactly the
//   pixels that lie off the screen and changes none of the others.
// - The screen is readable at any time through pixels(); the palette as
//   6-bit levels and as 8-bit colours through palette6() and rgb8(). A
//   6-bit level v becomes the 8-bit level v << 2 | v >> 4 (0 -> 0, 21 -> 85,
//   42 -> 170, 63 -> 255).
// - While the presenter shows no pixels (Presenter::shows_pixels, the
//   unseen presenter) everything above holds except that line_to draws
//   nothing: the pixels, and screen_revision(), stay as they were.
// - The layer never writes to standard output or standard error, and it is
//   not thread-safe (the program is single-threaded).
#pragma once

#include <cstdint>

#include "plot/presenter.h"

namespace plot {

constexpr int screen_width = 1024;
constexpr int screen_height = 768;
constexpr std::int16_t mode_1024x768x16 = 260;
constexpr std::int16_t mode_text = -1;
constexpr std::int16_t graphics_rows = 48;
constexpr std::int16_t text_rows = 25;

std::int16_t set_video_mode(std::int16_t mode);
void set_colour(std::int16_t c);
void move_to(std::int16_t x, std::int16_t y);
void line_to(std::int16_t x, std::int16_t y);

struct Rgb {
    std::uint8_t r, g, b;
};

// The default palette, 6-bit levels per index 0..15.
const Rgb& palette6(int index);
constexpr std::uint8_t level8(std::uint8_t v6) {
    return static_cast<std::uint8_t>(v6 << 2 | v6 >> 4);
}
// The colour that index (low four bits) shows on an 8-bit-per-channel display.
Rgb rgb8(int index);

// The screen, row by row from the top, screen_width palette indices a row.
const std::uint8_t* pixels();
std::uint8_t pixel(int x, int y);
bool graphics_active();
// Whether line_to draws now: a graphics mode is active and its presenter
// shows the pixels.
bool draws_pixels();
// Grows by one whenever the screen's pixels change, so a presenter can tell
// whether it must show them again.
std::uint64_t screen_revision();


// Selects the presenter; nullptr selects the default one, the window's
// process when a display may be reached (plot/window_loader.h), else one
// that never opens. Ignored while the screen is shown.
void use_presenter(Presenter* p);
// A presenter that shows nothing and always opens: runs the layer without
// any display, for tests and for an image of the plot.
Presenter& headless_presenter();
// A presenter that opens and that nothing looks at: the layer keeps its
// modes, colours and positions, and draws no pixel (a run that shows the
// plot nowhere).
Presenter& unseen_presenter();

}  // namespace plot
