#include "plot/window_loader.h"

#include "plot/gdi_window.h"

namespace plot {

// The window system is part of Windows: the window is linked in, and its
// open() finds out whether a desktop can be reached.
Presenter* loadable_window() { return &gdi_window_presenter(); }

}  // namespace plot
