// Test support: a program run as a child that the test talks to while it
// runs -- input written piece by piece, signals sent at chosen moments.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run.h"

namespace testsupport {

class Child {
public:
    // Starts `program` with `args` in folder `cwd`, standard input, output
    // and error on pipes. With `new_session` the child runs in a session of
    // its own, without a controlling terminal unless `terminal` names the
    // terminal device to become its controlling one.
    Child(const std::string& program, const std::string& cwd, const std::vector<std::string>& args = {},
          bool new_session = false, const std::string& terminal = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& bytes);
    void close_input();
    // Collects standard output until it holds `text`; false on timeout or
    // when the child closes its output first.
    bool wait_for_output(const std::string& text, int timeout_ms = 10000);
    // Waits until the child is blocked reading its standard input, collecting
    // its output meanwhile so that it cannot block on a full pipe instead;
    // false on timeout.
    bool wait_until_reading_input(int timeout_ms = 10000);
    // Closes standard input, collects all output and waits for the end.
    RunResult finish();

private:
    void drain(int timeout_ms);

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
