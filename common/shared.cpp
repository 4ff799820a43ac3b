#include "common/shared.h"

namespace mesfit {

SharedBlock blk{};

}  // namespace mesfit
