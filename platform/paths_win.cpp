#include "platform/paths.h"

namespace platform {

namespace {

bool separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The name as the system keeps it: without its final dots and blanks.
std::string_view stored(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    return name;
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

PathParts split_path(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !separator(path[at - 1]))
        --at;
    const std::string name(path.substr(at));
    if (at == 0)
        return {".", 0, name};
    std::string folder(path.substr(0, at));
    // "C:" alone is the current folder of drive C; "C:\" and "\" are roots
    // and keep their separator; any other folder drops it.
    if (folder.size() == 2 && folder[1] == ':')
        folder += '.';
    else if (folder.size() > 1 && !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    return {folder, at, name};
}

bool same_entry_name(std::string_view a, std::string_view b) {
    a = stored(a);
    b = stored(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return true;
}

const char* const null_device = "NUL";

}  // namespace platform
