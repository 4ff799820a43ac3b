#include <sys/auxv.h>

#include <cstring>

#include "platform/posix_needs.h"

namespace platform {

// The end of the stack's mapping, from what the system handed the program
// at start-up, without reading /proc. The executable's file name
// (AT_EXECFN) is the last thing on the main thread's stack; it ends one
// pointer below the mapping's page-aligned end. Failing that, this frame,
// which lies a little below the top.
std::uintptr_t main_stack_top(std::size_t limit) {
    const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const std::uintptr_t page = getauxval(AT_PAGESZ);
    if (name == nullptr || page == 0 || (page & (page - 1)) != 0)
        return here;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
    const std::uintptr_t top = (end + page - 1) & ~(page - 1);
    // Not the stack this frame is on: trust the frame instead.
    if (top <= here || top - here >= limit)
        return here;
    return top;
}

}  // namespace platform
