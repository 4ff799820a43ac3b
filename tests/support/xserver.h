// Test support: a virtual X server (Xvfb) of the test's own, for runs that
// show a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child.h"

namespace testsupport {

// Whether `name` is a program in PATH.
bool in_path(const std::string& name);

class XServer {
public:
    // Starts Xvfb on a display of its own choosing and waits until it
    // accepts connections; false when it cannot be started.
    bool start();
    // Ends it (SIGTERM, or `sig`) and waits for its end.
    void stop(int sig = 15);
    bool running() const { return server_ != nullptr; }
    const std::string& display() const { return display_; }
    // This process's environment without any display or preload, with
    // DISPLAY set to this server, plus `extra`.
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

}  // namespace testsupport
