#include "platform/breakkey.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/quiet_thread_posix.h"

namespace platform::breakkey {

namespace {

BreakHandler break_handler = nullptr;
StopHandler stop_handler = nullptr;
std::atomic<unsigned> taken_count{0};
sigset_t taken_over;

void deliver(int sig) {
    if (sig == SIGINT)
        break_handler();
    else
        stop_handler(sig);
    taken_count.fetch_add(1);
}

void* signal_thread(void*) {
    for (;;) {
        int sig = 0;
        if (sigwait(&taken_over, &sig) == 0)
            deliver(sig);
    }
    return nullptr;
}

// The signals of the set that the caller did not set to be ignored.
sigset_t not_ignored() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    return set;
}

void on_signal(int sig) { deliver(sig); }

// Where no thread can take them. Without SA_RESTART: a wait in a system
// call (an open of a FIFO) returns to its caller, which may end it. While
// a stop signal's callback runs, the other stop signals wait.
void install_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (!sigismember(&taken_over, sig))
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sa.sa_flags = 0;
        sigemptyset(&sa.sa_mask);
        if (sig != SIGINT) {
            sigaddset(&sa.sa_mask, SIGTERM);
            sigaddset(&sa.sa_mask, SIGHUP);
        }
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

bool start(BreakHandler on_break, StopHandler on_stop) {
    break_handler = on_break;
    stop_handler = on_stop;
    taken_over = not_ignored();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &taken_over, &old);
    if (start_quiet_thread(signal_thread))
        return true;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    install_handlers();
    return false;
}

unsigned taken() { return taken_count.load(); }

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace platform::breakkey
