// Test support: sends a signal to this process (to the process, never to a
// thread: one sent to a thread that blocks it stays with that thread) and
// returns once its callback has run (platform/breakkey.h's taken()), so
// that what the test does next comes after the signal, as it would after a
// handler.
#pragma once

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "platform/breakkey.h"

namespace testsupport {

inline void signal_self(int sig) {
    const unsigned before = platform::breakkey::taken();
    ::kill(::getpid(), sig);
    while (platform::breakkey::taken() == before)
        sched_yield();
}

}  // namespace testsupport
