#include "plot/window_loader.h"

#include "plot/gdi_window.h"

namespace plot {

// The window system is part of Windows: the window is linked in, and its
// open() finds out whether a desktop can be reached.
Presenter* loadable_window() { return &gdi_window_presenter(); }

namespace {
WindowGoneObserver gone_observer = nullptr;
}

void set_window_gone_observer(WindowGoneObserver observer) { gone_observer = observer; }

void window_gone(WindowLoss when) {
    if (gone_observer)
        gone_observer(when);
}

}  // namespace plot
