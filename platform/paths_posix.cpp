/*
 * Splits paths at the last '/' and compares names exactly.
 */
#include "platform/paths.h"

namespace platform {

PathParts split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {".", 0, std::string(path)};
    // The root keeps its slash: "/a" gives "/" and "a", while "x/a" gives "x" and "a".
    const std::string_view folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    return {std::string(folder), slash + 1, std::string(path.substr(slash + 1))};
}

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

const char* const null_device = "/dev/null";

}  // namespace platform
