#include "platform/fpu.h"

#include <fenv.h>
#include <signal.h>

namespace platform::fpu {

namespace {

constexpr int fault_flags = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;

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

// feenableexcept reports -1 where the unit has no traps (most aarch64
// machines); a unit that takes only some of them counts as one without.
bool enable_traps() {
    if (feenableexcept(fault_flags) == -1 || (fegetexcept() & fault_flags) != fault_flags) {
        fedisableexcept(FE_ALL_EXCEPT);
        return false;
    }
    return true;
}

}  // namespace

Detection start(FaultHandler handler, bool force_flags) {
    registered = handler;
    fesetenv(FE_DFL_ENV);
    fesetround(FE_TONEAREST);
    feclearexcept(FE_ALL_EXCEPT);
    install_handler();
    if (!force_flags && enable_traps())
        return Detection::traps;
    return Detection::flags;
}

}  // namespace platform::fpu
