#include "platform/sharing.h"

#include <unistd.h>

namespace platform {

bool shared_folder(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

bool planted(const struct stat& entry, const struct stat& folder) {
    return shared_folder(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

Refused refused(const struct stat& entry, const struct stat& folder) {
    if (!planted(entry, folder))
        return Refused::none;
    if (S_ISLNK(entry.st_mode))
        return Refused::link;
    return S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode) ? Refused::output : Refused::none;
}

// No device's name is reserved in every folder.
bool device_name(std::string_view) { return false; }

}  // namespace platform
