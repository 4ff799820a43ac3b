// The two input tables read from a folder by the program's rules, for the
// Python module's read_tables: the records the program keeps, and what it
// leaves out, told as notes with their file and line.
//
// Contract:
// - read_tables(folder) reads folder/ELEMENT.DAT (layout (I2,3F10.3)) and
//   folder/MESSHIFT.DAT (layout (2I2,F15.3,F12.3,F11.3,F10.3)) line by
//   line, each field converted by recio::fields as the program converts
//   it. A table ends, as the program's, at the end of the file, at a
//   record that cannot be read, or at a record numbered 0 (a blank line is
//   one); the records before it are kept.
// - The program's table rules that end its run (more than nine elements,
//   elements out of order, more than 99 measurements, an element number
//   above 32, more than three distinct elements) give `error`, the file
//   and line with the program's message; a missing file gives `missing`
//   (its name) and `error`. Nothing is created or written.
// - Each measurement keeps its line in MESSHIFT.DAT; `uncertainty` is the
//   F10.3 value of columns 53-62 where it converts and is above 0, NaN
//   otherwise (a weighted fit needs it).
// - notes: what the program tells on standard error of the lines it
//   leaves out, each with its file name and line (0: the whole file).
// - It keeps no state: calls may run in any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pymesfit {

struct ElementRow {
    double a, b, c;
};

struct Record {
    std::int32_t element, multiplier;
    double v1, v2, v3, observed, uncertainty;
    std::int32_t line;
};

struct Note {
    std::string file;
    int line;
    std::string text;
};

struct Tables {
    std::vector<ElementRow> elements;
    std::vector<Record> measurements;
    std::vector<Note> notes;
    std::string error;    // empty: both tables read
    std::string missing;  // the file that does not exist, if that is the error
};

Tables read_tables(const std::string& folder);

}  // namespace pymesfit
