#include "platform/breakkey.h"

#include <signal.h>

namespace platform::breakkey {

namespace {

BreakHandler registered = nullptr;

void on_sigint(int) {
    if (registered)
        registered();
}

}  // namespace

void install(BreakHandler on_break) {
    struct sigaction old {};
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    registered = on_break;
    // Without SA_RESTART: a wait in a system call (an open of a FIFO, the
    // window system's answer) returns to its caller, which may end it.
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform::breakkey
