// The window, started only when a run wants one.
//
// Contract (on Windows, loadable_window() is the system's window of
// plot/gdi_window.h, always there, in this process; the rest holds for
// POSIX systems):
// - loadable_window() is nullptr when no display may be reachable (neither
//   DISPLAY nor WAYLAND_DISPLAY is set to a non-empty value); nothing is
//   started then. Otherwise it is the presenter of the window's process:
//   its open() starts the window's program (plot/window_main.cpp,
//   mesfit-window, looked for beside the running executable only, as
//   platform/helper.h says) on a copy of the screen, and waits for its
//   answer. It returns false when the program is not installed, cannot be
//   started, says that no display can be reached or no window made, or
//   ends or does not answer within 20 s; in the last two cases it tells
//   window_gone(WindowLoss::opening) first. The screen then cannot be shown, as on a machine
//   without a display.
// - While the window is open the presenter is the installed line source
//   (platform/keyboard.h): a wait for a line gives the window a copy of the
//   screen if it changed since its last one, returns true with a line typed
//   into the window (an empty one when the window was closed), or false
//   when standard input is readable. Lines typed into the window come
//   first; those after the one handed out wait for the next wait.
// - Whatever becomes of the window's process while the window is open (it
//   crashes, exits, hangs, its window system goes away), this process goes
//   on: when a wait finds the process gone it tells
//   window_gone(WindowLoss::shown), once, and counts the window as closed;
//   the wait returns false so that standard input gives the line. close()
//   gives the process window_close_seconds to close its window, then kills
//   it (and
//   tells window_gone(WindowLoss::closing)); none of it outlives the close.
// - Nothing is written to standard output or standard error, and the
//   floating-point environment is not touched.
// - window_gone() tells the observer set with set_window_gone_observer(),
//   if any.
#pragma once

#include "plot/presenter.h"

namespace plot {

Presenter* loadable_window();

// What a window's process gets to close its window before it is ended.
constexpr int window_close_seconds = 3;

// When the window was lost: while it opened, while it was shown (a pause
// follows at the terminal), or when it did not close.
enum class WindowLoss { opening, shown, closing };

using WindowGoneObserver = void (*)(WindowLoss when);
void set_window_gone_observer(WindowGoneObserver observer);
void window_gone(WindowLoss when);

}  // namespace plot
