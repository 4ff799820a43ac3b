// What the Windows adapter of the system table offers beyond the table.
//
// Contract: input_ready(fd) tells whether a read of `fd` through the table
// would return without waiting for the user: a pipe with bytes or at its
// end, a console where Enter was pressed, a file, or a file number that is
// not open (its read fails at once). Where the system cannot tell for
// standard input without reading (a pipe it cannot look into, as under
// Wine), a thread reads one byte ahead, and the next read of standard input
// through the table returns that byte (or the end, or the error) first.
// Never blocks.
#pragma once

namespace platform {

bool input_ready(int fd);

}  // namespace platform
