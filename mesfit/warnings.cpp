/*
 * Composes the program's diagnostic lines and writes them to descriptor 2. The checks on tables,
 * elements and powers word their findings and pass them to at(), which stores each one and then
 * calls say(). Since say() is where `quiet` is tested, told() also returns warnings that were not
 * shown. error() goes straight to put_line() and so ignores `quiet`.
 */
#include "mesfit/warnings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "mesfit/shared.h"
#include "platform/sys.h"
#include "recio/mathfn.h"
#include "recio/record.h"

namespace mesfit::warn {

bool quiet = false;

namespace {

std::vector<Located> located;

// The line is assembled first so that prefix, text and line feed go out in one call.
void put_line(std::string_view text) {
    std::string line = "mesfit: ";
    line += text;
    line += '\n';
    (void)platform::write_fully(2, line.data(), line.size());
}

// Only 1 takes the singular: 0 gives "0 elements", 1 gives "1 element".
std::string count_of(int n, std::string_view what) {
    std::string s = std::to_string(n) + " " + std::string(what);
    if (n != 1)
        s += "s";
    return s;
}

// A real as the user would write it: up to 6 significant digits.
std::string real_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A field's text between quotes, readable on a terminal: a quote or a
// backslash gets a backslash, a tab or carriage return is \t or \r, any
// other byte outside printable ASCII \xNN.
std::string quoted(std::string_view text) {
    std::string q = "\"";
    // Unsigned, so that bytes from 0x80 up compare above '~' and print as two hex digits: 0xE9
    // becomes \xE9, where a negative char would be widened to eight digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c == '\t') {
            q += "\\t";
        } else if (c == '\r') {
            q += "\\r";
        } else if (c < ' ' || c > '~') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            q += buf;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

std::string cause_text(const recio::ReadFailure& f) {
    std::string field =
        "columns " + std::to_string(f.first_column) + "-" + std::to_string(f.last_column) + " " + quoted(f.field);
    switch (f.cause) {
    case recio::ReadFailure::bad_character: return field + " is not a number";
    case recio::ReadFailure::integer_overflow: return field + " is too large for an integer";
    case recio::ReadFailure::real_range: return field + " is beyond the range of a real";
    // Here the fault is the read's and not the field's, so the system's text replaces the columns.
    case recio::ReadFailure::system_error: return std::string("the line cannot be read (") + std::string(platform::system_text(f.err)) + ")";
    default: return field + " cannot be read";
    }
}

}  // namespace

void say(std::string_view text) {
    if (!quiet)
        put_line(text);
}

void error(std::string_view text) { put_line(text); }

void at(std::string_view file, int line, std::string_view text) {
    located.push_back({std::string(file), line, std::string(text)});
    say(std::string(file) + ":" + std::to_string(line) + ": " + std::string(text));
}

// This is the live list: a later at() or forget() changes it and can invalidate references to its
// elements.
const std::vector<Located>& told() { return located; }

void forget() { located.clear(); }

int table_end(const recio::Unit& u, std::string_view file, std::string_view what) {
    const recio::ReadFailure& f = recio::last_failure(u);
    const int ended_at = f.cause == recio::ReadFailure::none ? u.line_number : f.line;
    const int read = ended_at > 0 ? ended_at - 1 : 0;
    if (f.cause != recio::ReadFailure::none && f.cause != recio::ReadFailure::end_of_file)
        at(file, f.line, cause_text(f) + "; the table ends here, " + count_of(read, what) + " read");
    return read;
}

void element_rows(int elements) {
    // One flag per element number from -max_elem_number to max_elem_number, shifted to start at
    // index 0.
    bool told[2 * max_elem_number + 1] = {};
    for (std::int32_t j = 1; j <= blk.nmeas; ++j) {
        const std::int32_t k = blk.meas_elem(j);
        // Element numbers lie in -9..32 (an I2 field, at most 32).
        const int slot = k + max_elem_number;
        if (slot < 0 || slot > 2 * max_elem_number || told[slot])
            continue;
        const bool has_row = k >= 1 && k <= elements;
        // Looked up even when the element has no row, because the wording below depends on whether
        // the value found there is zero.
        const double c = elem_c_of(k);
        if (has_row && c != 0.0)
            continue;
        // Set only once a warning is due, so the line reported is that of the first measurement
        // naming the element.
        told[slot] = true;
        std::string text = "element " + std::to_string(k);
        if (!has_row)
            text += " has no row in ELEMENT.DAT (" + count_of(elements, "element") + " read)";
        else
            text += " has the third value 0 (ELEMENT.DAT:" + std::to_string(k) + ")";
        if (c == 0.0)
            text += has_row ? "; the model divides by it, so the run ends with *ERR* KO-01"
                            : ", so its values are 0; the model divides by the third, so the run ends with *ERR* KO-01";
        else
            text += ", so the values of the record that ended ELEMENT.DAT are used";
        at("MESSHIFT.DAT", j, text);
    }
}

void power_base(std::int32_t j, bool model, double base, double exponent) {
    recio::Error why;
    // The runtime's own test decides, and `why` is read only after it has refused the base; the
    // message then gives the same error code.
    if (!recio::power_base_refused(base, exponent, why))
        return;
    at("MESSHIFT.DAT", j, std::string("the base of the power in the ") + (model ? "model" : "observed") +
        " term of this measurement is " + real_text(base) + " and the exponent " + real_text(exponent) + "; " +
        (why == recio::Error::zero_power ? "a zero base needs a positive exponent"
                                         : "a negative base needs an integer exponent") +
        ", so the run ends with *ERR* " + recio::error_code(why));
}

}  // namespace mesfit::warn
