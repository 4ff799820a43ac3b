// Other processors: no variant with fused multiply-adds is chosen.
#pragma once

#define PLATFORM_FMA_TARGET

namespace platform {

inline bool cpu_has_fma() { return false; }

}  // namespace platform
