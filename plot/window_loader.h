// The window, loaded only when a run wants one.
//
// Contract (on Windows, loadable_window() is the system's window of
// plot/gdi_window.h, always there; the rest holds for POSIX systems):
// - loadable_window() is the presenter of the window module
//   (plot/window_module.h), loaded at the first call that may need it.
//   It is nullptr when no display may be reachable (neither DISPLAY nor
//   WAYLAND_DISPLAY is set to a non-empty value), when the module is not
//   installed beside the program, or when it cannot be loaded (for example
//   because the window system's libraries are missing). Then the screen
//   cannot be shown, as on a machine without a display.
// - The module is looked for relative to the running executable only, never
//   through the current folder or the library search path: first
//   <dir>/mesfit_window.so, then <dir>/../lib/mesfit/mesfit_window.so, where
//   <dir> is the folder of the executable.
// - Without a display nothing is looked for or loaded. A module that loaded
//   stays for the rest of the process; a load that failed is not tried
//   again. Nothing is written to standard output or standard error, and the
//   floating-point environment is the same after the call as before it.
// - window_gone() is what a window calls, once, when its window system
//   went away while it was shown (the X server ended, an ssh -X connection
//   dropped): the window counts as closed from then on. It tells the
//   observer set with set_window_gone_observer(), if any; the module's
//   window reaches it through the host table.
#pragma once

#include "plot/presenter.h"

namespace plot {

Presenter* loadable_window();

using WindowGoneObserver = void (*)();
void set_window_gone_observer(WindowGoneObserver observer);
void window_gone();

}  // namespace plot
