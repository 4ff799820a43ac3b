// Who may be trusted with a name in a folder that other users share.
//
// Contract: pure functions of what stat gave, of the running user and of a
// path's spelling; no file call, no allocation.
// - shared_folder(): a sticky folder that every user may write (a shared
//   /tmp or data folder), where any user may plant names but only the
//   owner of an entry or of the folder may remove it.
// - planted(): an entry there that neither the running user nor the
//   folder's owner owns. Such a symbolic link is never followed, and such a
//   FIFO or regular file is never opened for writing: the rules a Linux
//   kernel applies with protected_symlinks=1, protected_fifos=1 and
//   protected_regular=1, applied here whatever the machine's settings.
// - refused(): what those rules refuse of an entry, the one question that
//   the run's files and the options' files ask: a planted symbolic link
//   (never followed) or a planted regular file or FIFO (never opened for
//   writing); anything else is left to the other rules.
// - terminal(): a character device that is a terminal or a serial line.
// - device_name(): on Windows, a path whose last name is one of the devices
//   that every folder holds (CON, PRN, AUX, COMn, LPTn, CONIN$, CONOUT$, by
//   any case, with any extension, with final dots and blanks), or that
//   names the device space itself ("\\.\COM1"); the null device (NUL) is
//   not one of them. Elsewhere never.
// Windows has no sticky folders: nothing there is shared or planted.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace platform {

bool shared_folder(const struct stat& folder);
bool planted(const struct stat& entry, const struct stat& folder);
enum class Refused { none, link, output };
Refused refused(const struct stat& entry, const struct stat& folder);
bool terminal(const struct stat& device);
bool device_name(std::string_view path);

}  // namespace platform
