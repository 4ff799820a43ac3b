// The files that options add to a run (the plot image, the figure, the
// results for scripts): guarded so that none of them can take the place of
// a file of the run or of the console, and written whole or not at all.
//
// Contract:
// - refusal() is asked once per such file, before the run opens anything
//   (and after the run has moved to its folder): it gives an empty text when
//   `path` may take an output, otherwise the reason, to follow the option's
//   name in a usage error ("names FIT.DAT, a file of the run"). A path is
//   refused when it is or would become ELEMENT.DAT, MESSHIFT.DAT, PARNEW.DAT
//   or FIT.DAT of the current folder, standard input, output or error, by
//   whatever spelling or link: an existing file by its identity, a file not
//   yet there by the identity of its folder and by its name under the
//   system's rule. The null device takes every byte and keeps none, so it
//   is never refused; every other device is (a block device, a terminal,
//   any other character device; on Windows the devices that every folder
//   holds by name, such as COM1 and AUX). In a sticky folder that every
//   user may write, a link that neither the running user nor the folder's
//   owner owns, and a regular file or FIFO that another user owns, are
//   refused (platform/sharing.h).
// - From refusal() on, the folder of `path` is held open to the end of the
//   process, and write() takes the name in that folder: a folder put in the
//   place of its path meanwhile changes nothing. Before the file is renamed
//   into place (or opened, for a FIFO or the null device) what the name
//   holds is weighed again by every rule above; a path refused then is not
//   written ("it names FIT.DAT, a file of the run").
// - write() gives `path` the content `bytes`. A regular file, a name not
//   yet there, or a symbolic link to a regular file or to nothing (the link
//   is replaced, not followed) is written to a new file beside it and
//   renamed into place: a failed write leaves the old file as it was and
//   nothing else behind. The new file's name is drawn at random, of one
//   length whatever the target's name, and made only where no file is; a
//   replaced file's permission bits are kept exactly (the umask is not
//   applied), and its owner and group where the process may give them;
//   other hard links to it keep the older bytes. A regular file without any write permission bit
//   is refused, also for a user whom the system lets write anyway. Anything
//   else that is there (a device, a FIFO, or a link to one such as
//   /dev/stdin) is never replaced: it is opened as it is and takes the
//   bytes; a FIFO that no process reads is refused at once, never waited
//   for. Writing there is a wait that the break key and the stop signals
//   end (runtime::BreakableWait): its reader may stop reading.
// - console_refusal() is asked once, with refusal(): a run whose console
//   writes into one of its own files would mix its lines into the file's
//   records, so it does not start.
// - same_file() tells whether two such paths would name one file (so the
//   second write would replace the first): the same existing file, or the
//   same name not yet there in the same folder, by whatever spelling. The
//   null device is no file.
// - write() never writes to standard output or standard error and never
//   ends the run; on failure it returns false with `why` set to a short text
//   of the cause (the system's text for a failing call).
// - write_or_tell() is write() for an option's file: a failure is told on
//   standard error as "cannot write <what> to <path>: <cause>", also with
//   --quiet (the user asked for that file), and the run goes on.
// - Every system call goes through platform::sys.
#pragma once

#include <string>
#include <string_view>

namespace extras::outfile {

std::string refusal(const std::string& path);

// What standard output or standard error is when it is a file of the run
// (ELEMENT.DAT, MESSHIFT.DAT, PARNEW.DAT or FIT.DAT of the current folder,
// by any path, link or descriptor): "standard output is FIT.DAT, a file of
// the run"; empty when neither is. `stderr_is_it` tells whether standard
// error is that file itself (a line there would change it).
std::string console_refusal(bool& stderr_is_it);

bool same_file(const std::string& a, const std::string& b);

bool write(const std::string& path, std::string_view bytes, std::string& why);

bool write_or_tell(const std::string& path, std::string_view bytes, std::string_view what);

// The line write_or_tell() gives for a failure whose cause is `why`.
void tell_failure(const std::string& path, std::string_view what, std::string_view why);

}  // namespace extras::outfile
