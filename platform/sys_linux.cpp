#include "platform/sys.h"

#include <cstring>

namespace platform {

// strerrordesc_np (GNU C library 2.32 and later) is the library's constant
// text itself: no locale, no buffer, safe in a signal handler.
const char* system_description(int err) { return ::strerrordesc_np(err); }

}  // namespace platform
