/*
 * Reduces the raised flags to one fault: with 0x04 and 0x08 both set, the division is reported,
 * not the overflow.
 */
#include "platform/fpu.h"

namespace platform::fpu {

bool pending(Fault& fault) {
    const int raised = fenv::raised(fenv::divide_by_zero | fenv::overflow | fenv::invalid);
    if (raised & (fenv::divide_by_zero | fenv::invalid)) {
        fault = Fault::divide_by_zero;
        return true;
    }
    if (raised & fenv::overflow) {
        fault = Fault::overflow;
        return true;
    }
    // `fault` keeps its old value here.
    return false;
}

}  // namespace platform::fpu
