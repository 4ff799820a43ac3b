#include "common/shared.h"

namespace common {

SharedBlock blk{};

}  // namespace common
