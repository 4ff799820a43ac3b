// The boundary between the program and its window module.
//
// Contract:
// - The window (plot/sdl_window.h) lives in a module of its own,
//   `mesfit_window.so`, so that only a run that shows a window loads the
//   libraries of the window system. The module has one entry,
//   mesfit_window_presenter(), with C linkage; everything else in it is
//   hidden.
// - The module keeps no screen of its own: it reads the program's screen and
//   swaps the program's line source through the WindowHost table that the
//   loader passes to the entry. The table and the functions it names stay
//   valid for the rest of the process.
// - The entry returns the module's presenter, or nullptr when the module was
//   built against a different table (`version` differs). It starts nothing:
//   the window system is only touched by the presenter's open().
#pragma once

#include <cstdint>

#include "plot/graphics.h"
#include "platform/keyboard.h"

namespace plot {

struct WindowHost {
    std::uint32_t version;
    const std::uint8_t* (*pixels)();
    std::uint64_t (*screen_revision)();
    Rgb (*rgb8)(int index);
    platform::LineSource* (*line_source)();
    void (*set_line_source)(platform::LineSource* source);
    void (*window_gone)();
};

// Changes whenever WindowHost or the presenter's classes change shape.
constexpr std::uint32_t window_host_version = 2;

// The module's file name, and the entry's name in it.
constexpr const char* window_module_name = "mesfit_window.so";
constexpr const char* window_entry_name = "mesfit_window_presenter";

}  // namespace plot

extern "C" {
using mesfit_window_entry = plot::Presenter* (*)(const plot::WindowHost* host);
}
