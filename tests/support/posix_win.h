// What the tests use of the GNU C library and POSIX beyond Windows' C
// run-time, for the tests' Windows build; included ahead of every test
// source there by the build.
// - The trap switches feenableexcept, fedisableexcept and fegetexcept, over
//   _controlfp_s. Each takes and returns FE_* exception bits; a set bit in
//   the result of fegetexcept() is a trap that is armed.
// - alarm() as a watchdog only: after `seconds` the process ends with
//   status 142 (128 + SIGALRM), as it would by the signal's default action;
//   an alarm cannot be cancelled.
#pragma once

#include <fenv.h>
#include <float.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace gnu_fenv_win {

struct Pair {
    int fe;
    unsigned em;
};
constexpr Pair pairs[] = {{FE_INVALID, _EM_INVALID},     {FE_DIVBYZERO, _EM_ZERODIVIDE},
                          {FE_OVERFLOW, _EM_OVERFLOW},   {FE_UNDERFLOW, _EM_UNDERFLOW},
                          {FE_INEXACT, _EM_INEXACT}};

inline unsigned masks_of(int fe) {
    unsigned em = 0;
    for (const Pair& p : pairs)
        if (fe & p.fe)
            em |= p.em;
    return em;
}

inline int armed() {
    unsigned current = 0;
    _controlfp_s(&current, 0, 0);
    int fe = 0;
    for (const Pair& p : pairs)
        if (!(current & p.em))
            fe |= p.fe;
    return fe;
}

}  // namespace gnu_fenv_win

inline int fegetexcept() { return gnu_fenv_win::armed(); }

inline int feenableexcept(int excepts) {
    int old = gnu_fenv_win::armed();
    unsigned current;
    _clearfp();
    _controlfp_s(&current, 0, gnu_fenv_win::masks_of(excepts & FE_ALL_EXCEPT));
    return old;
}

inline int fedisableexcept(int excepts) {
    int old = gnu_fenv_win::armed();
    unsigned current;
    unsigned m = gnu_fenv_win::masks_of(excepts & FE_ALL_EXCEPT);
    _controlfp_s(&current, m, m);
    return old;
}

inline unsigned alarm(unsigned seconds) {
    if (seconds != 0)
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::_Exit(142);
        }).detach();
    return 0;
}
