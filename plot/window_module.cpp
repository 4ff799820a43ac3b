// The window module's entry. Within the module the graphics layer and the
// line source are the program's, reached through the table the program
// passed in: the module links none of the program's own code.
#include "plot/window_module.h"

#include "plot/sdl_window.h"

namespace {
const plot::WindowHost* host = nullptr;
}

// The line source's two functions, which the module's keyboard calls, are
// the host's: defined here by their names, not by opening that namespace.
void platform::set_line_source(platform::LineSource* source) { host->set_line_source(source); }
platform::LineSource* platform::line_source() { return host->line_source(); }

namespace plot {

const std::uint8_t* pixels() { return host->pixels(); }
std::uint64_t screen_revision() { return host->screen_revision(); }
Rgb rgb8(int index) { return host->rgb8(index); }
void window_gone() { host->window_gone(); }

}  // namespace plot

extern "C" __attribute__((visibility("default"))) plot::Presenter* mesfit_window_presenter(
    const plot::WindowHost* h) {
    if (h == nullptr || h->version != plot::window_host_version)
        return nullptr;
    host = h;
    return &plot::window_presenter();
}
