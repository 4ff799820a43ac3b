// Test support: a program run as a child that the test talks to while it
// runs -- input written piece by piece, signals sent at chosen moments.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace testsupport {

// This process's environment without any display (DISPLAY,
// WAYLAND_DISPLAY) or preloaded library, plus `extra`: a child that opens
// no window and runs as a user would start it.
std::vector<std::string> without_display(const std::vector<std::string>& extra = {});

// How a child is started, beyond its program, folder and arguments.
struct ChildSetup {
    // Its whole environment; without one, this process's.
    std::optional<std::vector<std::string>> env{};
    // A session of its own, without a controlling terminal unless
    // `terminal` names the terminal device to become its controlling one.
    bool new_session = false;
    std::string terminal{};
    // A descriptor it reads as standard input instead of the input pipe
    // (a terminal, say); -1: the pipe.
    int input_fd = -1;
    // A descriptor it gets as its descriptor 3 (-1: none).
    int pass_fd = -1;
};

// Whether a test can see a child's signal being taken: not under an
// emulator, whose own handling of signals and system calls /proc shows.
bool signal_taking_seen();

// A program run as a child, with a pipe on each of its standard streams.
// It is killed when the test process dies or the object goes away first.
class Child {
public:
    // Starts `program` (looked up in PATH when it names no folder) with
    // `args` in folder `cwd` (this process's when empty).
    Child(const std::string& program, const std::string& cwd, const std::vector<std::string>& args = {},
          const ChildSetup& setup = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& bytes);
    void close_input();
    // What it wrote so far.
    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }
    // Collects its output until `ready` holds, the child has closed both
    // output streams, or `timeout_ms` have passed; whether `ready` holds.
    bool wait_until(const std::function<bool()>& ready, int timeout_ms);
    // Collects standard output until it holds `text`; false on timeout or
    // when the child closes its output first. The default bound only keeps
    // a broken run from hanging: a slow machine never reaches it.
    bool wait_for_output(const std::string& text, int timeout_ms = 120000);
    // Waits until the child is blocked reading its standard input, collecting
    // its output meanwhile so that it cannot block on a full pipe instead;
    // false on timeout.
    bool wait_until_reading_input(int timeout_ms = 120000);
    // Sends it `sig` and waits until its signals' thread has taken it
    // (tests/support/signal_taken_linux.h), collecting its output
    // meanwhile; false on timeout. Only where signal_taking_seen().
    bool signal_and_wait_until_taken(int sig, int timeout_ms = 120000);
    // Closes standard input, collects all output and waits for the end.
    RunResult finish();
    // Collects all output and waits for the end within `timeout_ms`, with
    // standard input left as it is (the child may still read it): the exit
    // status (128 + the signal's number after a signal), or -1 when the
    // child has not ended by then.
    int finish_within(int timeout_ms);

private:
    void drain(int timeout_ms);
    bool reap(int options);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    RunResult result_;
};

// run() in a session of its own, without a controlling terminal.
RunResult run_detached(const std::string& program, const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& args = {});

// run() in a session of its own whose controlling terminal is a new
// pseudo-terminal in raw mode; `terminal` receives what the program wrote to
// that terminal (not to its standard output or error, which stay pipes).
RunResult run_with_terminal(const std::string& program, const std::string& cwd, const std::string& input,
                            const std::vector<std::string>& args, std::string& terminal);

}  // namespace testsupport
