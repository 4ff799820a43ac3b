// Test support: where a snippet of the project's sources stands -- the
// line that an error report's traceback names.
//
// One finder for every test: it reads the file as it is now, so a test
// that names a statement by its text follows it when lines above it move.
// It never guesses: a snippet that is not there, or that is there more
// often than the question allows, gives 0 and a test failure that names
// it.
#pragma once

#include <string>

namespace testsupport {

struct SourceLine {
    // Look from the first line that holds this on ("": the whole file).
    std::string after{};
    // Only the routines' marked statements (lines with STMT) count.
    bool statement = false;
};

// The number (from 1) of the line of the project's source file
// `relative_path` that holds `snippet`. Without `after` it is the only
// such line of the file; with `after`, the first such line from the first
// line that holds `after` on (that line included).
int source_line(const std::string& relative_path, const std::string& snippet, const SourceLine& where = {});

// The first marked statement from the line holding `anchor` on in the
// program's own source, mesfit/mesfit.cpp, that holds `snippet`.
int program_statement(const std::string& anchor, const std::string& snippet);

// The same in the model's arithmetic (shiftfit/model.h) and in the
// iteration with its evaluation (shiftfit/iteration.h), whose statements
// the program's routines run under their own records.
int model_statement(const std::string& anchor, const std::string& snippet);
int iteration_statement(const std::string& anchor, const std::string& snippet);

}  // namespace testsupport
