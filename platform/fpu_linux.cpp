#include <fenv.h>

#include "platform/posix_needs.h"

namespace platform {

// feenableexcept reports -1 where the unit has no traps (most aarch64
// machines); a unit that takes only some of them counts as one without.
bool enable_fp_traps(int flags) {
    if (feenableexcept(flags) == -1 || (fegetexcept() & flags) != flags) {
        fedisableexcept(FE_ALL_EXCEPT);
        return false;
    }
    return true;
}

}  // namespace platform
