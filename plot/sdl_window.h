// The graphics screen shown in a window, and the window as a keyboard.
//
// Contract:
// - window_presenter() is the window. It is built into the window module
//   (plot/window_module.h), which the program loads only when it may
//   show a window, and which then is the graphics layer's default presenter
//   (plot/graphics.h); a test program may link it and select it itself.
//   Its open() starts SDL's video (only then, never earlier) and opens a resizable window titled "<program> - press Enter to
//   continue" that shows the 1024 x 768 screen, scaled to the window without
//   smoothing. It returns false, having printed nothing, when no X11 or
//   Wayland display can be reached or the window cannot be made; SDL's
//   other video drivers (off-screen, dummy, console) are never used.
// - While the window is open it is the installed platform::LineSource (the
//   shared window keyboard of plot/window_keyboard.h, fed with SDL's
//   text, key and window events): a
//   wait for a keyboard line shows the screen if it changed, keeps the
//   window alive (redraws when uncovered or resized, answers the window
//   manager) and returns false as soon as standard input is readable, or
//   true with the line typed into the window once Enter ends it (Backspace
//   deletes the last character), or true with an empty line when the window
//   is closed. The line source in force before open() is restored by close().
// - Drawing never reaches the window directly; the screen is shown when a
//   wait begins and when the window asks for it.
// - When the window system goes away while the window is shown (the X
//   server ends, an ssh -X connection drops, the client is killed from
//   outside), the process goes on: the window calls window_gone() once
//   (plot/window_loader.h) and counts as closed, a wait for a line returns
//   false at once so that standard input gives it, and close() leaves the
//   display alone. This needs libX11 1.7 or later (its exit handler); with
//   an older one Xlib ends the process as before.
// - Nothing is ever written to standard output or standard error; SDL's
//   signal handlers are not installed; the floating-point environment
//   (traps, flags, rounding) is the same after every call as before it.
#pragma once

#include "plot/graphics.h"
#include "plot/window_loader.h"

namespace plot {

Presenter& window_presenter();

}  // namespace plot
