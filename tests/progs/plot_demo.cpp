// Shows a fixed picture on the graphics screen and waits for one keyboard
// line, from the window or from standard input, the way a plot pause does.
// Writes what it got to standard output:
//   mode <rows of mode 260>
//   window <line>   or   stdin <line>   or   eof
//   text <rows of mode -1>
//   fp kept     (or fp changed: the traps or flags differ from before)
// The window is linked in here, not loaded: this program tests the window
// itself. Runs with floating-point traps armed and ends the way the program
// ends.
// The argument "close" or "quit" puts the window manager's close request or
// the quit request in the window's queue before the wait.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>

#include "plot/graphics.h"
#include "platform/keyboard.h"
#include "plot/sdl_window.h"


namespace {

// The picture: the zero line and one marker of each kind, the strokes of
// the plot's three marker shapes.
void stroke(int x0, int y0, int x1, int y1) {
    plot::move_to(static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0));
    plot::line_to(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
}

void picture() {
    plot::set_colour(7);
    stroke(0, 383, 1023, 383);
    plot::set_colour(12);
    for (int d = -1; d <= 1; ++d) {
        stroke(104, 300 + d, 96, 300 + d);
        stroke(100 + d, 304, 100 + d, 296);
    }
    plot::set_colour(13);
    stroke(504, 454, 496, 446);
    stroke(496, 454, 504, 446);
    stroke(507, 454, 495, 446);
    stroke(495, 454, 507, 446);
    stroke(505, 454, 493, 446);
    stroke(493, 454, 505, 446);
    plot::set_colour(14);
    stroke(1024, 385, 1020, 381);
    stroke(1020, 385, 1024, 381);
}

std::string read_stdin_line(bool& eof) {
    std::string line;
    char c;
    eof = false;
    for (;;) {
        if (::read(0, &c, 1) != 1) {
            eof = line.empty();
            return line;
        }
        if (c == '\n')
            return line;
        line += c;
    }
}

void request(const char* what) {
    SDL_Event e{};
    if (std::strcmp(what, "quit") == 0) {
        e.type = SDL_QUIT;
    } else {
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        for (Uint32 id = 1; id < 64 && e.window.windowID == 0; ++id)
            if (SDL_GetWindowFromID(id) != nullptr)
                e.window.windowID = id;
    }
    SDL_PushEvent(&e);
}

}  // namespace

int main(int argc, char** argv) {
    const int traps = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
    feenableexcept(traps);
    std::feclearexcept(FE_ALL_EXCEPT);
    plot::use_presenter(&plot::window_presenter());
    std::printf("mode %d\n", plot::set_video_mode(plot::mode_1024x768x16));
    std::fflush(stdout);
    picture();
    if (argc > 1)
        request(argv[1]);
    std::string line;
    platform::LineSource* source = platform::line_source();
    if (source != nullptr && source->wait_for_line(0, line)) {
        std::printf("window %s\n", line.c_str());
    } else {
        bool eof;
        line = read_stdin_line(eof);
        if (eof)
            std::printf("eof\n");
        else
            std::printf("stdin %s\n", line.c_str());
    }
    std::printf("text %d\n", plot::set_video_mode(plot::mode_text));
    const bool kept = fegetexcept() == traps && std::fetestexcept(FE_ALL_EXCEPT) == 0 &&
                      std::fegetround() == FE_TONEAREST;
    std::printf("fp %s\n", kept ? "kept" : "changed");
    // Ends the way the program does, without the exit handlers of the
    // libraries beneath SDL.
    std::fflush(stdout);
    ::_exit(0);
}
