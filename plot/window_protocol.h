// What the program and its window's process (the program mesfit-window,
// plot/window_main.cpp) say to each other.
//
// Contract:
// - The program shares one SharedScreen with the window's process (the
//   helper's screen descriptor, platform/helper.h): the program's name for
//   the window's title (ended by a zero byte), the palette in 8-bit colours
//   and the pixels as palette indices, row by row from the top. The
//   program writes it before it starts the process and whenever the screen
//   changed at the start of a wait for a line, and then sends frame_tag;
//   the window's process only reads it.
// - The window's process answers its start once: opened_tag when its
//   window is shown, not_shown_tag when no display can be reached or no
//   window made (it then ends). Afterwards it sends each line typed into the
//   window as line_tag, its length (4 bytes, this machine's order) and its
//   bytes; a window closed by the user sends an empty line.
// - The channel's end (either side closing, or the process ending) ends
//   the window: the window's process closes its window and ends when it
//   reads it; the program counts the window as closed when it reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plot/graphics.h"

namespace plot::window_protocol {

struct SharedScreen {
    char program[256];
    Rgb palette[16];
    std::uint8_t pixels[screen_width * screen_height];
};

constexpr char frame_tag = 'F';
constexpr char opened_tag = 'O';
constexpr char not_shown_tag = 'N';
constexpr char line_tag = 'L';

// A line longer than this is no line of a keyboard: the channel is broken.
constexpr std::uint32_t longest_line = 1 << 20;

// The program's name beside the running one.
constexpr const char* program_name = "mesfit-window";

}  // namespace plot::window_protocol
