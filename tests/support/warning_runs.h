// Test support for the warnings' tests: the sample's tables as lines,
// edits of them, and a run of the real program on two tables in a scratch
// folder.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "run.h"
#include "tables.h"

namespace warning_runs {

using testsupport::file_of;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;

inline const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";

inline const std::vector<std::string> sample_elements = lines_of(read_file(golden + "ELEMENT.DAT"));
inline const std::vector<std::string> sample_meas = lines_of(read_file(golden + "MESSHIFT.DAT"));

inline std::vector<std::string> first(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.begin(), lines.begin() + static_cast<long>(n)};
}

// `line` with the columns from `column` (from 1) replaced by `text`.
inline std::string with(std::string line, std::size_t column, const std::string& text) {
    line.resize(std::max(line.size(), column - 1 + text.size()), ' ');
    return line.replace(column - 1, text.size(), text);
}

inline std::vector<std::string> replaced(std::vector<std::string> lines, std::size_t number, const std::string& line) {
    lines.at(number - 1) = line;
    return lines;
}

inline std::vector<std::string> with_lines(std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

struct Files {
    std::vector<std::string> elements, meas;
};

inline testsupport::RunResult run(const Files& f, const std::vector<std::string>& args = {"--batch"}) {
    TempDir dir;
    dir.write("ELEMENT.DAT", file_of(f.elements));
    dir.write("MESSHIFT.DAT", file_of(f.meas));
    return testsupport::run(MESFIT_BIN, dir.path(), "", args);
}

// The last lines of a console, enough to tell how a run ended.
inline std::string tail(const std::string& out) { return out.size() > 400 ? out.substr(out.size() - 400) : out; }

inline std::string warning(const std::string& text) { return "mesfit: " + text + "\n"; }

}  // namespace warning_runs
