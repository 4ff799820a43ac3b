// The floating-point environment as the fault detection uses it: save and
// restore it, put it in its default state, test the exception flags and
// unmask traps.
//
// Contract (every variant):
// - invalid, divide_by_zero and overflow are the exception bits; raised(x)
//   is the subset of the bits x whose flags are set, and never clears them.
// - hold(e) saves the whole environment (traps, flags, rounding) into e,
//   then masks every trap and clears every flag; restore(e) puts back what
//   hold saved.
// - reset() leaves rounding to nearest, every trap masked, every flag
//   clear, and no flush of denormals to zero.
// - enable_traps(x) unmasks the traps of the bits x and tells whether all
//   of them now trap; where they cannot all trap it leaves every trap
//   masked and returns false.
// - Nothing here allocates, writes or reads memory other than its argument.
//
// One variant per processor family: x86-64 works the units' registers
// directly, so a process needs no mathematics library for them; elsewhere
// the C library's <fenv.h> does the work.
#pragma once

#if defined(__x86_64__)
#include "platform/fenv_x86_64.h"
#else
#include "platform/fenv_libm.h"
#endif
