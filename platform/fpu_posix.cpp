#include "platform/fpu.h"

#include <signal.h>

#include "platform/posix_needs.h"

namespace platform::fpu {

namespace {

constexpr int fault_flags = fenv::divide_by_zero | fenv::overflow | fenv::invalid;

FaultHandler registered = nullptr;

// A trap that a process sent by hand (kill) is no arithmetic fault of this
// one: it keeps the signal's default action.
void on_sigfpe(int sig, siginfo_t* info, void*) {
    if (info->si_code > 0 && registered)
        registered(info->si_code == FPE_FLTOVF ? Fault::overflow : Fault::divide_by_zero);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigfpe;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace

Detection start(FaultHandler handler, bool force_flags) {
    registered = handler;
    fenv::reset();
    install_handler();
    if (!force_flags && enable_fp_traps(fault_flags))
        return Detection::traps;
    return Detection::flags;
}

}  // namespace platform::fpu
