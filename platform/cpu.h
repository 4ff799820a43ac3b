// The optional instructions of the processor, for the few routines that
// have a variant using them.
//
// Contract:
// - PLATFORM_FMA_TARGET marks a function whose body may compute fused
//   multiply-adds (__builtin_fma) as single instructions. Such a function
//   runs only where cpu_has_fma() is true.
// - cpu_has_fma() tells whether this processor has fused multiply-add
//   instructions. Its answer is the same for the whole run; it may be asked
//   before main.
// - Nothing here changes how any other code is compiled: every routine
//   without the mark stays free of fused multiply-adds.
// - One small adapter per processor family; a family without one has no
//   such variant (cpu_has_fma() is false there).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include "platform/cpu_x86.h"
#elif defined(__aarch64__)
#include "platform/cpu_aarch64.h"
#else
#include "platform/cpu_other.h"
#endif
