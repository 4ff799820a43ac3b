/*
 * Runs a private Xvfb for tests. Starting it blocks until the server has written its display
 * number to a pipe; that number becomes the DISPLAY value that env() hands to other programs, so
 * env() is of use only after start() has returned true.
 */
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>


namespace testsupport {


bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Xvfb tells its display's number on a pipe once it accepts connections.
bool XServer::start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    server_ = std::make_unique<Child>(
        "Xvfb", "", std::vector<std::string>{"-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        ChildSetup{.env = without_display({}), .pass_fd = fds[1]});
    server_->close_input();
    ::close(fds[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may arrive in pieces, so only the newline proves it complete: "9" and then "9\n"
    // give display ":99". The short poll lets the deadline be checked again while nothing arrives.
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // With the parent's write end closed above, a server that exits early gives end of file
        // here instead of using up the 30 seconds.
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        server_.reset();
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// Without a server this does nothing, so a repeated call is harmless.
void XServer::stop(int sig) {
    if (server_) {
        ::kill(server_->pid(), sig);
        server_->finish_within(30000);
    }
    server_.reset();
}

std::vector<std::string> XServer::env(const std::vector<std::string>& extra) const {
    std::vector<std::string> e = extra;
    e.push_back("DISPLAY=" + display_);
    return without_display(e);
}

}  // namespace testsupport
