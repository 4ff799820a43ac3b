// The files that options add to a run (the plot image, the figure, the
// results for scripts): guarded so that none of them can take the place of
// a file of the run or of the console, and written whole or not at all.
//
// Contract:
// - refusal() is asked once per such file, before the run opens anything:
//   it gives an empty text when `path` may take an output, otherwise the
//   reason, to follow the option's name in a usage error.
// - write() gives `path` the content `bytes`. It never writes to standard
//   output or standard error and never ends the run; on failure it returns
//   false with `why` set to a short text of the cause.
#pragma once

#include <string>
#include <string_view>

namespace mesfit::outfile {

std::string refusal(const std::string& path);

bool write(const std::string& path, std::string_view bytes, std::string& why);

}  // namespace mesfit::outfile
