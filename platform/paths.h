// How this system spells paths, for telling which entry of which folder a
// path names without asking the file system.
//
// Contract:
// - split_path() cuts `path` before its last name: `folder` is the folder
//   part as a path that can be given to the system ("." for none; on
//   Windows "C:." for a bare drive), `name_at` the offset of the last name
//   in `path`, `name` that name (empty after a final separator). On Windows
//   '\', '/' and ':' separate (a ':' after the name of a file leads to one
//   of its streams, which is part of the file).
// - same_entry_name() tells whether two names in one folder name the same
//   entry: byte for byte here; on Windows without regard to the case of
//   ASCII letters and to the dots and blanks at the end, which the system
//   drops.
// - null_device is the path of the device that takes every byte and keeps
//   none.
// Pure functions of their arguments: no system call, no allocation beyond
// the results.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct PathParts {
    std::string folder;
    std::size_t name_at = 0;
    std::string name;
};

PathParts split_path(std::string_view path);

bool same_entry_name(std::string_view a, std::string_view b);

extern const char* const null_device;

}  // namespace platform
