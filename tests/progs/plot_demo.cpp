// Shows a fixed picture on the graphics screen and waits for one keyboard
// line, from the window or from standard input, the way a plot pause does.
// Writes what it got to standard output:
//   mode <rows of mode 260>
//   window <line>   or   stdin <line>   or   eof
//   text <rows of mode -1>
// With floating-point traps armed, as the program runs.
#include <cfenv>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/graphics.h"
#include "platform/keyboard.h"

namespace gfx = platform::gfx;

namespace {

// The picture: the zero line and one marker of each kind, the strokes of
// the plot's three marker shapes.
void stroke(int x0, int y0, int x1, int y1) {
    gfx::move_to(static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0));
    gfx::line_to(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
}

void picture() {
    gfx::set_colour(7);
    stroke(0, 383, 1023, 383);
    gfx::set_colour(12);
    for (int d = -1; d <= 1; ++d) {
        stroke(104, 300 + d, 96, 300 + d);
        stroke(100 + d, 304, 100 + d, 296);
    }
    gfx::set_colour(13);
    stroke(504, 454, 496, 446);
    stroke(496, 454, 504, 446);
    stroke(507, 454, 495, 446);
    stroke(495, 454, 507, 446);
    stroke(505, 454, 493, 446);
    stroke(493, 454, 505, 446);
    gfx::set_colour(14);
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

}  // namespace

int main() {
    feenableexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    std::printf("mode %d\n", gfx::set_video_mode(gfx::mode_1024x768x16));
    std::fflush(stdout);
    picture();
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
    std::printf("text %d\n", gfx::set_video_mode(gfx::mode_text));
    return 0;
}
