#include "platform/breakkey.h"

#include <signal.h>

namespace platform::breakkey {

namespace {

BreakHandler registered = nullptr;
StopHandler stop_registered = nullptr;

void on_sigint(int) {
    if (registered)
        registered();
}

void on_stop_signal(int sig) {
    if (stop_registered)
        stop_registered(sig);
}

constexpr int stop_signals[] = {SIGTERM, SIGHUP};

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

void install_stop(StopHandler on_stop) {
    stop_registered = on_stop;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace platform::breakkey
