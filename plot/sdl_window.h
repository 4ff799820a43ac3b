// The graphics screen shown in a window, and the window as a keyboard.
//
// Contract:
// - window_presenter() is the window. It is built into the window's program
//   (plot/window_main.cpp), which the program starts only when it may show
//   a window; a test program may link it and select it itself. Its open()
//   starts SDL's video (only then, never earlier) and opens a resizable
//   window titled "<program> - press Enter to continue" (<program> is this
//   process's name, or the one given to name_window_after()) that shows the
//   1024 x 768 screen, scaled to the window without smoothing. It returns false, having printed nothing, when no X11 or
//   Wayland display can be reached or the window cannot be made; SDL's
//   other video drivers (off-screen, dummy, console) are never used.
// - While the window is open it is the installed platform::LineSource (the
//   shared window keyboard of plot/window_keyboard.h, fed with SDL's
//   text, key and window events): a wait for a keyboard line shows the screen if it changed, keeps the
//   window alive (redraws when uncovered or resized, answers the window
//   manager) and returns false as soon as standard input is readable, or
//   true with the line typed into the window once Enter ends it (Backspace
//   deletes the last character), or true with an empty line when the window
//   is closed. The line source in force before open() is restored by close().
// - Drawing never reaches the window directly; the screen is shown when a
//   wait begins and when the window asks for it.
// - When the window system goes away while the window is shown, the
//   window library ends the process: the window runs in a process of its
//   own (plot/window_main.cpp), which the program outlives.
// - Nothing is ever written to standard output or standard error; SDL's
//   signal handlers are not installed; the floating-point environment
//   (traps, flags, rounding) is the same after every call as before it.
#pragma once

#include <string>

#include "plot/graphics.h"

namespace plot {

Presenter& window_presenter();
void name_window_after(const std::string& program);

}  // namespace plot
