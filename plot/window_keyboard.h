// The window as a second keyboard: what both presenters share.
//
// Contract:
// - WindowKeyboard is the line source (platform/keyboard.h) of a window
//   presenter. The presenter turns its system's events into type(),
//   backspace(), enter() and close_request(); the editing of the line and
//   the merging with standard input are done here, the same on every
//   system.
// - The line: type() appends UTF-8 text, backspace() removes the last
//   character (a whole UTF-8 sequence; nothing when the line is empty),
//   enter() ends the line, close_request() ends the wait with an empty line
//   and drops what was typed.
// - wait_for_line() first has the presenter show the screen if it changed,
//   then alternates between the window's pending events (pump_events) and
//   a short look at standard input (stdin_ready): it returns true with the
//   window's line as soon as one is ended, else false as soon as standard
//   input has something to read. Events after the one that ended a line
//   stay with the system for the next wait. Standard input is never read.
//   The whole wait runs under a floating-point shield (platform/fpu.h):
//   window systems compute with their own expectations, and the program's
//   environment (traps, flags, rounding) is the same afterwards.
// - attach() installs the keyboard as the line source and remembers the one
//   in force; detach() restores that one. reset() forgets a line begun in
//   an earlier window.
#pragma once

#include <string>
#include <string_view>

#include "platform/keyboard.h"

namespace plot {

class WindowKeyboard : public platform::LineSource {
public:
    bool wait_for_line(int stdin_fd, std::string& line) final;

protected:
    void type(std::string_view utf8) { typed_ += utf8; }
    void backspace();
    void enter();
    void close_request();
    // True once a line has ended and not yet been handed out: the
    // presenter's pump stops taking events then.
    bool line_ended() const { return ended_; }

    void reset();
    void attach();
    void detach();

    // The system's part. show_if_changed: the screen, when it changed since
    // it was last shown. pump_events: the window's pending events, each
    // translated into the calls above, until none is left or line_ended().
    // stdin_ready: whether standard input has something to read; when not,
    // it waits a short while (some milliseconds) for input or the window's
    // events before returning.
    virtual void show_if_changed() = 0;
    virtual void pump_events() = 0;
    virtual bool stdin_ready(int stdin_fd) = 0;

private:
    std::string typed_;
    std::string ended_line_;
    bool ended_ = false;
    platform::LineSource* previous_ = nullptr;
};

}  // namespace plot
