// x86: fused multiply-adds came with the FMA3 extension; older processors
// lack it, so the processor is asked.
#pragma once

#define PLATFORM_FMA_TARGET __attribute__((target("fma")))

namespace platform {

inline bool cpu_has_fma() {
    __builtin_cpu_init();  // may run before the library's own initialiser
    return __builtin_cpu_supports("fma");
}

}  // namespace platform
