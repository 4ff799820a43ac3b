/*
 * Defines the two objects that the header declares extern, once each.
 */
#include "common/shared.h"

namespace common {

SharedBlock blk{};
FitChoice fit_choice{};

}  // namespace common
