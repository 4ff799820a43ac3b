// Every processor but x86-64: the C library's <fenv.h> (see platform/fenv.h).
// Unmasking traps takes the GNU C library's feenableexcept.
#pragma once

#include <fenv.h>

namespace platform::fenv {

constexpr int invalid = FE_INVALID;
constexpr int divide_by_zero = FE_DIVBYZERO;
constexpr int overflow = FE_OVERFLOW;

struct Env {
    fenv_t saved;
};

inline void hold(Env& e) { feholdexcept(&e.saved); }
inline void restore(const Env& e) { fesetenv(&e.saved); }

inline void reset() {
    fesetenv(FE_DFL_ENV);
    fesetround(FE_TONEAREST);
    feclearexcept(FE_ALL_EXCEPT);
}

inline int raised(int excepts) { return fetestexcept(excepts); }

// feenableexcept reports -1 where the unit has no traps (most aarch64
// machines); a unit that takes only some of them counts as one without.
inline bool enable_traps(int excepts) {
    if (feenableexcept(excepts) == -1 || (fegetexcept() & excepts) != excepts) {
        fedisableexcept(FE_ALL_EXCEPT);
        return false;
    }
    return true;
}

}  // namespace platform::fenv
