#include "platform/sharing.h"

namespace platform {

namespace {

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool separator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return true;
}

// A name as the system takes it for a device: up to its first dot, without
// the blanks before that, by any case.
bool reserved(std::string_view name) {
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    for (const char* d : {"CON", "PRN", "AUX", "CONIN$", "CONOUT$"})
        if (equal_folded(name, d))
            return true;
    if (name.size() != 4 || !(equal_folded(name.substr(0, 3), "COM") || equal_folded(name.substr(0, 3), "LPT")))
        return false;
    // A digit, or a superscript one (in the system's code page).
    const unsigned char c = static_cast<unsigned char>(name[3]);
    return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

}  // namespace

// Windows has no sticky folders.
bool shared_folder(const struct stat&) { return false; }
bool planted(const struct stat&, const struct stat&) { return false; }
Refused refused(const struct stat&, const struct stat&) { return Refused::none; }
bool terminal(const struct stat&) { return false; }

bool device_name(std::string_view path) {
    // The device space: "\\.\X" and "\\?\X" lead to a device unless X is
    // a drive's path ("\\?\C:\...") or the null device.
    if (path.size() > 4 && separator(path[0]) && separator(path[1]) && (path[2] == '.' || path[2] == '?') &&
        separator(path[3])) {
        std::string_view rest = path.substr(4);
        const bool drive = rest.size() >= 2 && rest[1] == ':';
        const bool unc = rest.size() >= 4 && equal_folded(rest.substr(0, 3), "UNC") && separator(rest[3]);
        std::string_view first = rest.substr(0, rest.find_first_of("\\/"));
        if (!drive && !unc && !equal_folded(first, "NUL"))
            return true;
    }
    // The last name of the path, and each part of it before a ':' ("COM1:",
    // "AUX:stream" name the device too).
    std::size_t at = path.find_last_of("\\/");
    std::string_view last = at == std::string_view::npos ? path : path.substr(at + 1);
    while (true) {
        const std::size_t colon = last.find(':');
        std::string_view name = last.substr(0, colon);
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.remove_suffix(1);
        if (reserved(name))
            return true;
        if (colon == std::string_view::npos)
            return false;
        last.remove_prefix(colon + 1);
    }
}

}  // namespace platform
