/*
 * Collects one typed line and hands it over through a flag: enter() and close_request() set
 * ended_, and wait_for_line() clears it as it takes the line.
 */
#include "plot/window_keyboard.h"

#include "platform/fpu.h"

namespace plot {

void WindowKeyboard::backspace() {
    // With bytes 61 C3 A9 the loop drops A9, goes on, drops C3 and stops, leaving 61.
    while (!typed_.empty()) {
        const unsigned char c = static_cast<unsigned char>(typed_.back());
        typed_.pop_back();
        // A continuation byte belongs to the character before it.
        if ((c & 0xC0) != 0x80)
            break;
    }
}

void WindowKeyboard::enter() {
    ended_line_.swap(typed_);
    typed_.clear();
    ended_ = true;
}

void WindowKeyboard::close_request() {
    typed_.clear();
    ended_line_.clear();
    ended_ = true;
}

void WindowKeyboard::reset() {
    typed_.clear();
    ended_line_.clear();
    ended_ = false;
}

void WindowKeyboard::attach() {
    // A second attach() without a detach() between would save this object as its own predecessor.
    previous_ = platform::line_source();
    platform::set_line_source(this);
}

void WindowKeyboard::detach() {
    platform::set_line_source(previous_);
    previous_ = nullptr;
}

bool WindowKeyboard::wait_for_line(int stdin_fd, std::string& line) {
    platform::fpu::Shield shield;
    show_if_changed();
    for (;;) {
        pump_events();
        // Tested first, so a window line wins over ready standard input.
        if (ended_) {
            ended_ = false;
            line.swap(ended_line_);
            ended_line_.clear();
            return true;
        }
        if (stdin_ready(stdin_fd))
            return false;
    }
}

}  // namespace plot
