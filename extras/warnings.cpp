#include "extras/warnings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/layouts.h"
#include "common/shared.h"
#include "platform/fpu.h"
#include "plot/graphics.h"
#include "platform/sys.h"
#include "recio/fields.h"
#include "runtime/mathfn.h"
#include "recio/record.h"

namespace extras::warn {

bool quiet = false;
bool plot_unseen = false;

namespace {

std::vector<Located> located;

void put_line(std::string_view text) {
    std::string line = "mesfit: ";
    line += text;
    line += '\n';
    (void)platform::write_fully(2, line.data(), line.size());
}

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
    case recio::ReadFailure::system_error: return std::string("the line cannot be read (") + std::string(platform::system_text(f.err)) + ")";
    default: return field + " cannot be read";
    }
}

// Notes on the lines of the table being read, told once its reader is done.
enum class Kind { beyond_fields, cut, bare_cr };
struct LineNote {
    int line;
    Kind kind;
    std::string text;
};
std::string notes_file;
std::vector<LineNote> notes;

// The column after which a table's records hold nothing the reader takes,
// and the first column of its last field; 0 for any other file.
struct LastField {
    int first, last;
};
LastField last_field_of(std::string_view file) {
    const recio::Layout* layout = file == "ELEMENT.DAT"    ? &common::layout::element_record
                                  : file == "MESSHIFT.DAT" ? &common::layout::measurement_record
                                                           : nullptr;
    if (!layout)
        return {0, 0};
    // A weighted fit reads each measurement's uncertainty behind its shift.
    if (layout == &common::layout::measurement_record && common::fit_choice.weights)
        return {53, 62};
    int end = 0;
    for (int i = 0; i < layout->size(); ++i)
        end += (*layout)[i].w;
    return {end - (*layout)[layout->size() - 1].w + 1, end};
}

std::string columns_text(int first, int last) {
    return first == last ? "column " + std::to_string(first) : "columns " + std::to_string(first) + "-" + std::to_string(last);
}

// The text of a record beyond its last field, or nothing.
std::string beyond_fields(const recio::Unit& u) {
    const LastField f = last_field_of(u.name);
    const int len = u.line_length < recio::record_length ? u.line_length : recio::record_length;
    if (f.last == 0 || len <= f.last)
        return {};
    int first = f.last, last = len;
    while (first < len && u.record[first] == ' ')
        ++first;
    while (last > first && u.record[last - 1] == ' ')
        --last;
    if (first == last)
        return {};
    std::string_view text(u.record + first, static_cast<std::size_t>(last - first));
    const bool one = last - first == 1;
    std::string shown = text.size() > 24 ? quoted(text.substr(0, 20)) + "..." : quoted(text);
    return columns_text(first + 1, last) + " " + shown + (one ? " lies" : " lie") + " beyond the last field (" +
           columns_text(f.first, f.last) + ") and " + (one ? "is" : "are") + " not read";
}

void line_read(const recio::Unit& u) {
    if (u.name != notes_file) {
        notes_file = u.name;
        notes.clear();
    }
    if (u.bare_crs > 0)
        notes.push_back({u.line_number, Kind::bare_cr,
                         u.bare_crs == 1 ? "this line holds a carriage return that no line feed follows"
                                         : "this line holds " + std::to_string(u.bare_crs) +
                                               " carriage returns that no line feed follows"});
    if (u.text_cut)
        notes.push_back({u.line_number, Kind::cut,
                         "the line is " + std::to_string(u.line_length) + " characters long and a record holds " +
                             std::to_string(recio::record_length) + ", so what follows column " +
                             std::to_string(recio::record_length) + " is not read"});
    // Behind a CR that ends no line lie the lines it was meant to end: the
    // note on the CR says it.
    if (u.bare_crs == 0)
        if (std::string text = beyond_fields(u); !text.empty())
            notes.push_back({u.line_number, Kind::beyond_fields, std::move(text)});
}

void refused_write(const recio::Unit& u) {
    at(u.name, 0, Code::read_only,
       u.read_only_err == EROFS ? "the file system is read-only, so the run ends with *ERR* IO-30"
                                : "the file is read only, so the run ends with *ERR* IO-30");
}

// Another run holds the folder's inputs: this one ends before it has
// written anything, as a mistake of the command line does.
void in_use(const recio::Unit&) {
    char here[4096];
    const char* folder = platform::sys.getcwd(here, sizeof here);
    error(std::string("the folder '") + (folder ? folder : ".") + "' is in use by another run of mesfit");
    std::_Exit(2);
}

void unlocked(const recio::Unit& u, int) {
    at(u.name, 0, Code::no_locks, "the file system keeps no locks, so a second run in this folder would not be stopped");
}

constexpr recio::FileObserver file_observer{line_read, refused_write, in_use, unlocked};

Code kind_code(Kind k) {
    switch (k) {
    case Kind::beyond_fields: return Code::beyond_fields;
    case Kind::cut: return Code::line_cut;
    case Kind::bare_cr: return Code::bare_cr;
    }
    return Code::beyond_fields;
}

// Each kind of note once, at its first line, in the order of those lines;
// text beyond the fields of `not_a_record`, the line that ended the table,
// is not the table's (0: every line read was a record).
void tell_notes(std::string_view file, int not_a_record) {
    if (file != notes_file) {
        return;
    }
    bool told_kind[3] = {};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const LineNote& first = notes[i];
        const int kind = static_cast<int>(first.kind);
        if (told_kind[kind] || (first.kind == Kind::beyond_fields && first.line == not_a_record))
            continue;
        told_kind[kind] = true;
        int more = 0, last = 0;
        for (std::size_t k = i + 1; k < notes.size(); ++k)
            if (notes[k].kind == first.kind && !(first.kind == Kind::beyond_fields && notes[k].line == not_a_record)) {
                ++more;
                last = notes[k].line;
            }
        std::string text = first.text;
        if (first.kind == Kind::bare_cr)
            text += ": only a line feed ends a line, so lines ended by a carriage return alone read as one";
        if (more > 0)
            text += "; the same holds for " + count_of(more, "more line") + ", the last line " + std::to_string(last);
        at(file, first.line, kind_code(first.kind), text);
    }
    notes.clear();
    notes_file.clear();
}

bool all_blank(const recio::Unit& u) {
    for (int i = 0; i < recio::record_length; ++i)
        if (u.record[i] != ' ')
            return false;
    return true;
}

}  // namespace

void say(std::string_view text) {
    if (!quiet)
        put_line(text);
}

void error(std::string_view text) { put_line(text); }

const char* code_name(Code c) {
    switch (c) {
    case Code::read_only: return "read-only";
    case Code::file_created: return "file-created";
    case Code::beyond_fields: return "beyond-fields";
    case Code::line_cut: return "line-cut";
    case Code::bare_cr: return "bare-cr";
    case Code::unreadable_record: return "unreadable-record";
    case Code::table_ended: return "table-ended";
    case Code::empty_table: return "empty-table";
    case Code::table_rule: return "table-rule";
    case Code::markers_outside: return "markers-outside";
    case Code::element_without_row: return "element-without-row";
    case Code::element_zero_column: return "element-zero-column";
    case Code::power_base: return "power-base";
    case Code::outlier: return "outlier";
    case Code::no_locks: return "no-locks";
    }
    return "note";
}

bool leaves_records_out(Code c) {
    return c == Code::bare_cr || c == Code::unreadable_record || c == Code::table_ended;
}

bool records_left_out() {
    for (const Located& w : located)
        if (leaves_records_out(w.code))
            return true;
    return false;
}

void at(std::string_view file, int line, Code code, std::string_view text) {
    located.push_back({std::string(file), line, code, std::string(text)});
    std::string where(file);
    if (line > 0)
        where += ":" + std::to_string(line);
    say(where + ": " + std::string(text));
}

const std::vector<Located>& told() { return located; }

void forget() {
    located.clear();
    notes.clear();
    notes_file.clear();
}

void watch_files() {
    notes.clear();
    notes_file.clear();
    recio::set_file_observer(&file_observer);
}

int table_end(recio::Unit& u, std::string_view file, std::string_view what) {
    const recio::ReadFailure& f = recio::last_failure(u);
    const bool at_record = f.cause != recio::ReadFailure::end_of_file && f.cause != recio::ReadFailure::system_error;
    const int ended_at = f.cause == recio::ReadFailure::none ? u.line_number : f.line;
    const int read = ended_at > 0 ? ended_at - 1 : 0;
    if (u.created)
        at(file, 0, Code::file_created, "there was no such file, so it has been created empty");
    tell_notes(file, at_record ? ended_at : 0);
    if (f.cause != recio::ReadFailure::none && f.cause != recio::ReadFailure::end_of_file)
        at(file, f.line, Code::unreadable_record, cause_text(f) + "; the table ends here, " + count_of(read, what) + " read");
    if (f.cause == recio::ReadFailure::none) {
        const bool blank = all_blank(u);
        const recio::LinesAfter rest = recio::lines_after(u);
        if (rest.lines > 0)
            at(file, ended_at, Code::table_ended,
               std::string(blank ? "a blank record" : "a record numbered 0") + " ends the table; " +
                   (rest.complete ? "" : "at least ") + count_of(rest.lines, "more line") +
                   (rest.lines == 1 ? " is" : " are") + " not read");
    }
    if (read == 0)
        at(file, 0, Code::empty_table, "the table holds no " + std::string(what) +
                        (what == "measurement" ? ", so the fit has nothing to fit" : ""));
    return read;
}

void table_rule(Rule rule, const recio::Unit& u, int number) {
    tell_notes(u.name, 0);
    const std::string k = std::to_string(number);
    std::string text;
    switch (rule) {
    case Rule::too_many_elements: text = "element " + k + " would be a tenth element; the table holds at most nine"; break;
    case Rule::elements_out_of_order:
        text = "element " + k + " where element " + std::to_string(u.line_number) +
               " is due: the elements are numbered 1, 2, 3, ... in the order of the file";
        break;
    case Rule::too_many_measurements:
        text = "a " + std::to_string(u.line_number) + "th measurement; the table holds at most 99";
        break;
    case Rule::element_above_32: text = "element number " + k + " is above 32, the highest one the table takes"; break;
    case Rule::too_many_different: {
        std::string before;
        for (std::int32_t colour = 12; colour <= 14; ++colour)
            for (std::int32_t e = 1; e <= common::max_elem_number; ++e)
                if (common::blk.elem_colour(e) == colour && e != number)
                    before += (colour == 12 ? "" : colour == 14 ? " and " : ", ") + std::to_string(e);
        text = "element " + k + " is a fourth different element, after " + before + "; a run takes at most three";
        break;
    }
    }
    at(u.name, u.line_number, Code::table_rule, text);
}

void plot_markers() {
    if (!plot::graphics_active() || plot_unseen)
        return;
    int outside = 0, worst = 0;
    double worst_residual = 0.0;
    {
        // The arithmetic of the markers' places, whose faults the run has
        // already met where it drew them: none of it may count again.
        platform::fpu::Shield shield;
        for (std::int32_t j = 1; j <= common::blk.nmeas; ++j) {
            const double x = (common::blk.meas_v3(j) / 1000.0) * 0.5 + common::blk.meas_v2(j) / 1000.0;
            const double y = common::blk.meas_shift(j) - common::blk.model_shift(j);
            const double px = (x - common::blk.plot_x0) * common::blk.plot_xscale;
            const double py = y * common::blk.plot_yscale + common::blk.plot_y0;
            // Truncated toward zero, as the marker's place is.
            const bool on = px > -1.0 && px < plot::screen_width && py > -1.0 &&
                            py < plot::screen_height;
            if (on)
                continue;
            ++outside;
            if (worst == 0 || std::fabs(y) > std::fabs(worst_residual)) {
                worst = j;
                worst_residual = -y;
            }
        }
    }
    if (outside == 0)
        return;
    // In the residual column's field of FIT.DAT, without its leading blanks.
    char field[10];
    {
        platform::fpu::Shield shield;
        recio::fields::put_real(field, 10, 3, worst_residual);
    }
    std::string_view residual(field, sizeof field);
    residual.remove_prefix(std::min(residual.find_first_not_of(' '), residual.size()));
    at("MESSHIFT.DAT", worst, Code::markers_outside,
       std::to_string(outside) + " of the " + count_of(common::blk.nmeas, "marker") + (outside == 1 ? " lies" : " lie") +
           " outside the plot's " + std::to_string(plot::screen_width) + " x " +
           std::to_string(plot::screen_height) +
           " screen; the largest residual among them is this measurement's, " + std::string(residual) + " MHz");
}

void element_rows(int elements) {
    bool told[2 * common::max_elem_number + 1] = {};
    for (std::int32_t j = 1; j <= common::blk.nmeas; ++j) {
        const std::int32_t k = common::blk.meas_elem(j);
        // Element numbers lie in -9..32 (an I2 field, at most 32).
        const int slot = k + common::max_elem_number;
        if (slot < 0 || slot > 2 * common::max_elem_number || told[slot])
            continue;
        const bool has_row = k >= 1 && k <= elements;
        const double c = common::elem_c_of(k);
        if (has_row && c != 0.0)
            continue;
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
        at("MESSHIFT.DAT", j, has_row ? Code::element_zero_column : Code::element_without_row, text);
    }
}

void power_base(std::int32_t j, bool model, double base, double exponent) {
    runtime::Error why;
    if (!runtime::power_base_refused(base, exponent, why))
        return;
    at("MESSHIFT.DAT", j, Code::power_base, std::string("the base of the power in the ") + (model ? "model" : "observed") +
        " term of this measurement is " + real_text(base) + " and the exponent " + real_text(exponent) + "; " +
        (why == runtime::Error::zero_power ? "a zero base needs a positive exponent"
                                         : "a negative base needs an integer exponent") +
        ", so the run ends with *ERR* " + runtime::error_code(why));
}

}  // namespace extras::warn
