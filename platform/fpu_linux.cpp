/*
 * Lets the POSIX start() unmask traps through the fenv variant, all or none.
 */
#include "platform/fenv.h"
#include "platform/posix_needs.h"

namespace platform {

bool enable_fp_traps(int flags) { return fenv::enable_traps(flags); }

}  // namespace platform
