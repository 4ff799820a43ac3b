/*
 * Makes one attempt to load the window module and keeps the outcome, null included; the module
 * calls back into the program through the host table.
 */
#include "plot/window_loader.h"

#include <cstdlib>

#include "platform/keyboard.h"
#include "platform/module_loader.h"
#include "plot/window_module.h"

namespace plot {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

WindowGoneObserver gone_observer = nullptr;

// The module keeps a pointer to this table, not a copy, so it must have static storage.
const WindowHost host = {
    window_host_version, pixels, screen_revision, rgb8, platform::line_source, platform::set_line_source,
    window_gone,
};

Presenter* load() {
    void* handle = platform::open_program_module(window_module_name);
    if (handle == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<mesfit_window_entry>(platform::module_entry(handle, window_entry_name));
    return entry != nullptr ? entry(&host) : nullptr;
}

}  // namespace

void set_window_gone_observer(WindowGoneObserver observer) { gone_observer = observer; }

void window_gone() {
    if (gone_observer)
        gone_observer();
}

Presenter* loadable_window() {
    // Tested before tried is set, so a call without a display does not use up the single load.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return nullptr;
    static bool tried = false;
    static Presenter* loaded = nullptr;
    if (!tried) {
        tried = true;
        loaded = load();
    }
    return loaded;
}

}  // namespace plot
