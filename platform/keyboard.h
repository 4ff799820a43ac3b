// A second keyboard besides standard input.
//
// Contract: while a keyboard line is awaited, the record layer asks the
// installed line source (if any) to wait for it. The source returns when
// standard input has bytes to read (false: the line then comes from
// standard input) or when it has a whole line of its own (true, `line`
// filled; an empty line when the source was closed). With no source
// installed, standard input is read directly. The source never reads
// standard input itself.
#pragma once

#include <string>

namespace platform {

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual bool wait_for_line(int stdin_fd, std::string& line) = 0;
};

void set_line_source(LineSource* source);
LineSource* line_source();

// A source that answers every wait at once with an empty line, so standard
// input is never read: the keyboard of a run without a user.
LineSource& empty_line_source();

}  // namespace platform
