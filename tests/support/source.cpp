/*
 * Turns a piece of source text into its line number, counted from 1, by reading the file under
 * MESFIT_SOURCE_DIR when the test runs. The three statement functions fix the file and accept only
 * lines that also hold "STMT". A missing file, or a line that is missing or ambiguous, fails the
 * running test and gives 0.
 */
#include "source.h"

#include <gtest/gtest.h>

#include <fstream>

namespace testsupport {

int source_line(const std::string& relative_path, const std::string& snippet, const SourceLine& where) {
    std::ifstream in(std::string(MESFIT_SOURCE_DIR) + "/" + relative_path);
    if (!in) {
        ADD_FAILURE() << "no source file " << relative_path;
        return 0;
    }
    bool inside = where.after.empty();
    int found = 0, count = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The anchor's own line already counts as inside, and so does every line after it.
        inside = inside || line.find(where.after) != std::string::npos;
        if (!inside || line.find(snippet) == std::string::npos ||
            (where.statement && line.find("STMT") == std::string::npos))
            continue;
        // Without an anchor the count goes on, so that a second match is reported; with one, the
        // first match ends the search.
        if (++count == 1)
            found = number;
        if (!where.after.empty())
            break;
    }
    if (count == 1)
        return found;
    ADD_FAILURE() << relative_path << ": " << (count == 0 ? "no" : "more than one") << " line holds \"" << snippet
                  << "\"" << (where.after.empty() ? "" : " after \"" + where.after + "\"")
                  << (where.statement ? " in a marked statement" : "");
    return 0;
}

int program_statement(const std::string& anchor, const std::string& snippet) {
    return source_line("mesfit/mesfit.cpp", snippet, {.after = anchor, .statement = true});
}

int model_statement(const std::string& anchor, const std::string& snippet) {
    return source_line("shiftfit/model.h", snippet, {.after = anchor, .statement = true});
}

int iteration_statement(const std::string& anchor, const std::string& snippet) {
    return source_line("shiftfit/iteration.h", snippet, {.after = anchor, .statement = true});
}

}  // namespace testsupport
