// The window as a keyboard, without any window: a scripted presenter feeds
// the shared line editing the events a system would, and plays standard
// input becoming readable.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "plot/window_keyboard.h"

namespace {

// One event of the script: typed text, a key, a close request, or a turn
// of the wait at which standard input becomes readable.
struct Event {
    enum Kind { text, backspace, enter, close, stdin_line } kind;
    std::string utf8;
};

class ScriptedWindow final : public plot::WindowKeyboard {
public:
    std::deque<Event> events;
    int shows = 0;      // times the screen was shown
    int stdin_looks = 0;

    void open() {
        reset();
        attach();
    }
    void close() { detach(); }

private:
    void show_if_changed() override { ++shows; }
    // The events up to the next turn of standard input, as a system's queue
    // holds those that arrived since the last look.
    void pump_events() override {
        while (!line_ended() && !events.empty() && events.front().kind != Event::stdin_line) {
            const Event e = events.front();
            events.pop_front();
            switch (e.kind) {
            case Event::text: type(e.utf8); break;
            case Event::backspace: backspace(); break;
            case Event::enter: enter(); break;
            case Event::close: close_request(); break;
            case Event::stdin_line: break;
            }
        }
    }
    bool stdin_ready(int) override {
        ++stdin_looks;
        if (!events.empty() && events.front().kind == Event::stdin_line) {
            events.pop_front();
            return true;
        }
        // A script that has run out: standard input at its end.
        return events.empty();
    }
};

Event text(const char* s) { return {Event::text, s}; }
const Event backspace{Event::backspace, ""};
const Event enter{Event::enter, ""};
const Event close_request{Event::close, ""};
const Event stdin_line{Event::stdin_line, ""};

struct Answer {
    bool from_window;
    std::string line;
    bool operator==(const Answer&) const = default;
};

std::vector<Answer> waits(ScriptedWindow& w, int n) {
    std::vector<Answer> got;
    for (int i = 0; i < n; ++i) {
        std::string line = "left over";
        const bool from_window = w.wait_for_line(0, line);
        got.push_back({from_window, from_window ? line : ""});
    }
    return got;
}

struct Case {
    const char* what;
    std::vector<Event> script;
    std::vector<Answer> answers;
};

TEST(WindowKeyboard, LinesFromTheWindowAndFromStandardInput) {
    const Case cases[] = {
        {"a typed line", {text("1.5"), enter}, {{true, "1.5"}}},
        {"Enter alone", {enter}, {{true, ""}}},
        {"Backspace removes the last character",
         {text("ab"), backspace, text("c1"), enter},
         {{true, "ac1"}}},
        {"Backspace removes a whole UTF-8 character",
         {text("x\xC3\xA9"), backspace, text("\xE2\x82\xAC"), backspace, backspace, backspace, text("y"), enter},
         {{true, "y"}}},
        {"Backspace after a two-byte character leaves what came before it",
         {text("5\xC3\xA9"), backspace, enter},
         {{true, "5"}}},
        {"a close request is an empty line and drops the typed text",
         {text("12"), close_request, text("3"), enter},
         {{true, ""}, {true, "3"}}},
        {"standard input answers while the window is up",
         {text("4"), stdin_line, text("5"), enter},
         {{false, ""}, {true, "45"}}},
        {"events after a line's Enter wait for the next wait",
         {text("6"), enter, text("7"), enter},
         {{true, "6"}, {true, "7"}}},
        {"standard input at its end", {}, {{false, ""}}},
    };
    for (const Case& c : cases) {
        ScriptedWindow w;
        w.events.assign(c.script.begin(), c.script.end());
        w.open();
        EXPECT_EQ(waits(w, static_cast<int>(c.answers.size())), c.answers) << c.what;
        EXPECT_EQ(w.shows, static_cast<int>(c.answers.size())) << c.what;
        w.close();
    }
}

// The window is the line source while it is open, and the one before it
// comes back when it closes; a line begun in an earlier window is gone.
TEST(WindowKeyboard, InstalledWhileOpenAndForgetsAnEarlierWindowsLine) {
    ScriptedWindow w;
    platform::LineSource& before = platform::empty_line_source();
    platform::set_line_source(&before);
    w.events = {text("9"), stdin_line};
    w.open();
    EXPECT_EQ(platform::line_source(), &w);
    EXPECT_EQ(waits(w, 1), (std::vector<Answer>{{false, ""}}));
    w.close();
    EXPECT_EQ(platform::line_source(), &before);
    w.events = {text("8"), enter};
    w.open();
    EXPECT_EQ(waits(w, 1), (std::vector<Answer>{{true, "8"}}));
    w.close();
    platform::set_line_source(nullptr);
}

}  // namespace
