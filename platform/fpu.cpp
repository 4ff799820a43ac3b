#include "platform/fpu.h"

#include <fenv.h>

namespace platform::fpu {

bool pending(Fault& fault) {
    int raised = fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    if (raised & (FE_DIVBYZERO | FE_INVALID)) {
        fault = Fault::divide_by_zero;
        return true;
    }
    if (raised & FE_OVERFLOW) {
        fault = Fault::overflow;
        return true;
    }
    return false;
}

}  // namespace platform::fpu
