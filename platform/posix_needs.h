// What the POSIX adapters ask of the system beyond POSIX: six answers
// that only the system itself gives, each in the *_linux.cpp adapter of its
// unit (Linux and the GNU C library): fpu_linux.cpp, stack_linux.cpp and
// helper_linux.cpp (four). The system's two other *_linux.cpp adapters
// answer what their own headers ask: sys_linux.cpp the text of an error
// number (platform/sys.h's system_description) and sharing_linux.cpp which
// devices are terminals (platform/sharing.h). A port to another POSIX
// system supplies those five adapters and keeps the *_posix.cpp adapters as
// they are.
//
// Contract:
// - enable_fp_traps(flags) makes the unit trap every exception of `flags`
//   (platform/fenv.h's bits) and tells whether it does so now; where it
//   cannot trap all of them it leaves every trap disabled and returns false.
// - main_stack_top(limit) is the top of the main thread's stack (the end of
//   its mapping, page-aligned) as the system handed it to the program at
//   start-up, for a stack of at most `limit` bytes; the caller's frame
//   address when the system does not say, or says something that is not
//   the stack the caller runs on. Called on the main thread.
// - executable_dir() is the folder of the running executable with its
//   final '/', empty when the system does not say.
// - tie_to_parent(parent) is called in a helper as it starts: the helper
//   is killed when `parent` ends; if it has ended already, the helper ends
//   at once. Nothing where the system cannot.
// - forbid_core_dump() keeps the calling process from leaving a core file
//   by any route the system has beyond the core limit; nothing where none.
// - anonymous_memory(bytes) is a descriptor of that much memory without a
//   name in any folder, closed on exec; -1 with errno.
// None of them writes anything; only executable_dir() allocates (its result).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

bool enable_fp_traps(int flags);
std::uintptr_t main_stack_top(std::size_t limit);
std::string executable_dir();
void tie_to_parent(int parent);
void forbid_core_dump();
int anonymous_memory(std::size_t bytes);

}  // namespace platform
