// The graphics screen shown in a Windows window, and the window as a
// keyboard.
//
// Contract:
// - gdi_window_presenter() is the Windows window, drawn with the system's
//   own GDI; on Windows it is the graphics layer's default presenter
//   (plot/window_loader.h). Its open() opens a resizable window titled
//   "<program> - press Enter to continue" (the program's file name without
//   ".exe") whose inside shows the 1024 x 768 screen as an 8-bit picture in
//   the palette's colours, scaled to the window without smoothing and kept
//   at its proportions (black bars where the window is wider or taller). It
//   returns false, having printed nothing, when the window cannot be made
//   (no desktop can be reached).
// - While the window is open it is the installed platform::LineSource (the
//   shared window keyboard of plot/window_keyboard.h, fed with the
//   window's WM_CHAR and WM_CLOSE messages): a
//   wait for a keyboard line shows the screen if it changed, keeps the
//   window alive (redraws when uncovered or resized, answers the system)
//   and returns false as soon as standard input has a line to read (a file
//   or pipe with bytes or at its end, a console with Enter pressed), or true
//   with the line typed into the window (UTF-8) once Enter ends it
//   (Backspace deletes the last character), or true with an empty line when
//   the window is closed. The line source in force before open() is
//   restored by close().
// - Drawing never reaches the window directly; the screen is shown when a
//   wait begins and when the window asks for it.
// - Nothing is ever written to standard output or standard error; the
//   floating-point environment (traps, flags, rounding) is the same after
//   every call as before it.
#pragma once

#include "plot/graphics.h"

namespace plot {

Presenter& gdi_window_presenter();

}  // namespace plot
