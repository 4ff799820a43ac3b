#include "extras/table_warnings.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/layouts.h"
#include "common/shared.h"
#include "extras/run_warnings.h"
#include "extras/warnings.h"
#include "platform/sys.h"
#include "recio/record.h"

namespace extras::warn {

namespace {

std::string cause_text(const recio::ReadFailure& f) {
    std::string field =
        "columns " + std::to_string(f.first_column) + "-" + std::to_string(f.last_column) + " " + recio::quoted(f.field);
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
// The unit whose lines the notes are of, while its name is notes_file: a
// unit past the first line of its open still reads that file, so its name
// is compared again only when another unit or a new open comes.
const recio::Unit* notes_unit = nullptr;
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
    // The fields lie end to end, so the sum of their widths is the last column: widths 2, 10 and
    // 10 give 22, with the last field in columns 13-22.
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
    std::string shown = text.size() > 24 ? recio::quoted(text.substr(0, 20)) + "..." : recio::quoted(text);
    return columns_text(first + 1, last) + " " + shown + (one ? " lies" : " lie") + " beyond the last field (" +
           columns_text(f.first, f.last) + ") and " + (one ? "is" : "are") + " not read";
}

void line_read(const recio::Unit& u) {
    if (&u != notes_unit || u.line_number <= 1) {
        notes_unit = &u;
        if (u.name != notes_file) {
            notes_file = u.name;
            notes.clear();
        }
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

// The file layer's observer: the lines of the tables for the notes, and
// what the run meets with its files.
constexpr recio::FileObserver file_observer{line_read, file_read_only, inputs_in_use, inputs_unlocked};

Code kind_code(Kind k) {
    switch (k) {
    case Kind::beyond_fields: return Code::beyond_fields;
    case Kind::cut: return Code::line_cut;
    case Kind::bare_cr: return Code::bare_cr;
    }
    // No enumerator of Kind gets here; it gives the function a value for anything else.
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
    notes_unit = nullptr;
}

bool all_blank(const recio::Unit& u) {
    for (int i = 0; i < recio::record_length; ++i)
        if (u.record[i] != ' ')
            return false;
    return true;
}

}  // namespace

void watch_files() {
    notes.clear();
    notes_file.clear();
    notes_unit = nullptr;
    recio::set_file_observer(&file_observer);
}

int table_end(recio::Unit& u, std::string_view file, std::string_view what) {
    const recio::ReadFailure& f = recio::last_failure(u);
    // At the end of the file or after a system error there is no rejected record whose note would
    // have to be held back.
    const bool at_record = f.cause != recio::ReadFailure::end_of_file && f.cause != recio::ReadFailure::system_error;
    // Without a failure the table was ended by a record that was read properly, blank or numbered
    // 0, so the unit's own line counts.
    const int ended_at = f.cause == recio::ReadFailure::none ? u.line_number : f.line;
    const int read = ended_at > 0 ? ended_at - 1 : 0;
    if (u.created)
        at(file, 0, Code::file_created, "there was no such file, so it has been created empty");
    tell_notes(file, at_record ? ended_at : 0);
    if (f.cause != recio::ReadFailure::none && f.cause != recio::ReadFailure::end_of_file)
        at(file, f.line, Code::unreadable_record, cause_text(f) + "; the table ends here, " + count_of(read, what) + " read");
    if (f.cause == recio::ReadFailure::none) {
        // Looked at before lines_after() reads on from the same unit.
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
    // With 0, a note on the offending record's own line is told too.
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
        // Lists the elements holding colours 12 to 14, in the order of the colours: 5, 8 and 3 in
        // that order give "5, 8 and 3". The separator depends on the colour alone, so the wording
        // needs one element per colour.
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

}  // namespace extras::warn
