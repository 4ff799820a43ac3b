// The program's own modules: parts that need large libraries (the window,
// the PNG encoder), loaded only by a run that uses them.
//
// Contract:
// - open_program_module(name) loads the module file `name` from beside the
//   running executable, never through the current folder or the library
//   search path: first <dir>/name, then <dir>/../lib/mesfit/name, where
//   <dir> is the folder of the executable. It returns the module's handle,
//   or nullptr when neither loads (missing, or a library it needs is
//   missing); nothing is written to standard output or standard error.
// - The libraries' constructors run under a floating-point shield: the
//   environment (traps, flags, rounding) is the same afterwards as before.
// - module_entry(handle, symbol) is the address of an exported symbol of a
//   loaded module, nullptr when it has none. Modules stay loaded for the
//   rest of the process.
#pragma once

namespace platform {

void* open_program_module(const char* name);
void* module_entry(void* handle, const char* symbol);

}  // namespace platform
