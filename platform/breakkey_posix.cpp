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
    registered = on_break;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform::breakkey
