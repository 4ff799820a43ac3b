// aarch64: fused multiply-add is part of the base instruction set.
#pragma once

#define PLATFORM_FMA_TARGET

namespace platform {

inline bool cpu_has_fma() { return true; }

}  // namespace platform
