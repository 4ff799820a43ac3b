// The module's reader of ELEMENT.DAT and MESSHIFT.DAT: the record layer's
// own lines (recio::read_line and recio::lines_after, on a unit connected
// here and read without the break key's wait), its field conversions
// (recio::fields, with the widths of common/layouts.h), the rules of the
// program's two table readers (mesfit/mesfit.cpp) and the words of what it
// tells about left-out lines (extras/table_warnings.cpp).
//
// Contract: see pymesfit/tables.h. Beyond it:
// - A file is opened by recio::open_for_reading: for reading alone, by the
//   program's shared-folder rule, nothing created and nothing locked.
// - The whole state of a read lives in the call's own objects; bytes of any
//   value are data, no line is held beyond a record's 1024 characters.
#include "pymesfit/tables.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/layouts.h"
#include "platform/sys.h"
#include "recio/fields.h"
#include "recio/files.h"

namespace pymesfit {

namespace {

constexpr int record_length = recio::record_length;

// ---------------------------------------------------------------------------
// Lines: the record layer's own, on a unit that recio::open_for_reading
// connects, read without the break key's wait (there is none outside a run).

struct Source {
    recio::Unit u;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (u.fd >= 0)
            platform::sys.close(u.fd);
    }
};

// ---------------------------------------------------------------------------
// Records: the layout's fields from column 1, as recio::try_read converts
// them, the first failing field ending the read.

struct Failure {
    enum Cause { none, end_of_file, system_error, bad_character, integer_overflow, real_range };
    Cause cause = none;
    int line = 0;
    int first_column = 0, last_column = 0;
    std::string field;
    int err = 0;
};

// The items of a record in the layout's order, integers and reals apart.
struct Fields {
    std::int32_t ints[2] = {};
    double reals[4] = {};
};

Failure::Cause cause_of(recio::fields::Status st) {
    switch (st) {
    case recio::fields::Status::integer_overflow: return Failure::integer_overflow;
    case recio::fields::Status::range_exceeded: return Failure::real_range;
    default: return Failure::bad_character;
    }
}

recio::fields::Status convert(const char* text, const recio::Descriptor& d, Fields& out, int& ni, int& nr) {
    if (d.kind == recio::Descriptor::integer)
        return ni < 2 ? recio::fields::get_int(text, d.w, out.ints[ni++]) : recio::fields::Status::bad_character;
    return nr < 4 ? recio::fields::get_real(text, d.w, d.d, out.reals[nr++]) : recio::fields::Status::bad_character;
}

bool convert_fields(const Source& s, const recio::Layout& layout, Fields& out, Failure& f) {
    int pos = 0, ni = 0, nr = 0;
    for (int i = 0; i < layout.size(); ++i) {
        const recio::Descriptor& d = layout[i];
        if (d.kind == recio::Descriptor::literal) {
            pos += d.w;
            continue;
        }
        // The tables' layouts end at column 62; no field reads past the record.
        const recio::fields::Status st = pos + d.w <= record_length ? convert(s.u.record + pos, d, out, ni, nr)
                                                                    : recio::fields::Status::bad_character;
        if (st != recio::fields::Status::ok) {
            f.cause = cause_of(st);
            f.line = s.u.line_number;
            f.first_column = pos + 1;
            f.last_column = pos + d.w;
            const int end = std::min<int>(pos + d.w, record_length);
            if (end > pos)
                f.field.assign(s.u.record + pos, static_cast<std::size_t>(end - pos));
            return false;
        }
        pos += d.w;
    }
    return true;
}

// Every line a record is read from passes `observe` (the notes on lines).
template <class Observe>
bool read_record(Source& s, const recio::Layout& layout, Fields& out, Failure& f, Observe&& observe) {
    f = Failure{};
    int err = 0;
    const recio::LineStatus st = recio::read_line(s.u, err);
    if (st != recio::LineStatus::record) {
        f.cause = st == recio::LineStatus::end_of_file ? Failure::end_of_file : Failure::system_error;
        f.line = s.u.line_number + 1;
        f.err = err;
        return false;
    }
    observe(s);
    return convert_fields(s, layout, out, f);
}

// ---------------------------------------------------------------------------
// What is told about the lines, in the program's words.

std::string count_of(int n, std::string_view what) {
    std::string s = std::to_string(n) + " " + std::string(what);
    if (n != 1)
        s += "s";
    return s;
}

std::string columns_text(int first, int last) {
    return first == last ? "column " + std::to_string(first)
                         : "columns " + std::to_string(first) + "-" + std::to_string(last);
}

std::string cause_text(const Failure& f) {
    const std::string field =
        "columns " + std::to_string(f.first_column) + "-" + std::to_string(f.last_column) + " " + recio::quoted(f.field);
    switch (f.cause) {
    case Failure::bad_character: return field + " is not a number";
    case Failure::integer_overflow: return field + " is too large for an integer";
    case Failure::real_range: return field + " is beyond the range of a real";
    case Failure::system_error:
        return "the line cannot be read (" + std::string(recio::status_text(f.err)) + ")";
    default: return field + " cannot be read";
    }
}

// The first and last column of a layout's last field.
struct LastField {
    int first, last;
};
LastField last_field_of(const recio::Layout& layout) {
    int end = 0;
    for (int i = 0; i < layout.size(); ++i)
        end += layout[i].w;
    return {end - layout[layout.size() - 1].w + 1, end};
}

std::string beyond_fields(const Source& s, LastField f) {
    const int len = s.u.line_length < record_length ? static_cast<int>(s.u.line_length) : record_length;
    if (len <= f.last)
        return {};
    int first = f.last, last = len;
    while (first < len && s.u.record[first] == ' ')
        ++first;
    while (last > first && s.u.record[last - 1] == ' ')
        --last;
    if (first == last)
        return {};
    const std::string_view text(s.u.record + first, static_cast<std::size_t>(last - first));
    const bool one = last - first == 1;
    const std::string shown = text.size() > 24 ? recio::quoted(text.substr(0, 20)) + "..." : recio::quoted(text);
    return columns_text(first + 1, last) + " " + shown + (one ? " lies" : " lie") + " beyond the last field (" +
           columns_text(f.first, f.last) + ") and " + (one ? "is" : "are") + " not read";
}

// The notes on the lines of one table, kept until its end is told: each
// kind once, at its first line, with how many more lines it concerns.
class LineNotes {
public:
    LineNotes(std::string_view file, LastField last) : file_(file), last_(last) {}

    void observe(const Source& s) {
        if (s.u.bare_crs > 0)
            notes_.push_back({s.u.line_number, bare_cr,
                              s.u.bare_crs == 1 ? "this line holds a carriage return that no line feed follows"
                                              : "this line holds " + std::to_string(s.u.bare_crs) +
                                                    " carriage returns that no line feed follows"});
        if (s.u.text_cut)
            notes_.push_back({s.u.line_number, cut,
                              "the line is " + std::to_string(s.u.line_length) + " characters long and a record holds " +
                                  std::to_string(record_length) + ", so what follows column " +
                                  std::to_string(record_length) + " is not read"});
        // Behind a CR that ends no line lie the lines it was meant to end:
        // the note on the CR says it.
        if (s.u.bare_crs == 0)
            if (std::string text = beyond_fields(s, last_); !text.empty())
                notes_.push_back({s.u.line_number, beyond, std::move(text)});
    }

    // Text beyond the fields of `not_a_record`, the line that ended the
    // table, is not the table's (0: every line read was a record).
    void tell(int not_a_record, std::vector<Note>& out) const {
        bool told[3] = {};
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            if (told[notes_[i].kind] || counts_out(notes_[i], not_a_record))
                continue;
            told[notes_[i].kind] = true;
            out.push_back({file_, notes_[i].line, summary(i, not_a_record)});
        }
    }

    const std::string& file() const { return file_; }

private:
    enum Kind { beyond, cut, bare_cr };
    struct Entry {
        int line;
        Kind kind;
        std::string text;
    };

    static bool counts_out(const Entry& e, int not_a_record) { return e.kind == beyond && e.line == not_a_record; }

    std::string summary(std::size_t i, int not_a_record) const {
        const Entry& first = notes_[i];
        int more = 0, last = 0;
        for (std::size_t k = i + 1; k < notes_.size(); ++k)
            if (notes_[k].kind == first.kind && !counts_out(notes_[k], not_a_record)) {
                ++more;
                last = notes_[k].line;
            }
        std::string text = first.text;
        if (first.kind == bare_cr)
            text += ": only a line feed ends a line, so lines ended by a carriage return alone read as one";
        if (more > 0)
            text += "; the same holds for " + count_of(more, "more line") + ", the last line " + std::to_string(last);
        return text;
    }

    std::string file_;
    LastField last_;
    std::vector<Entry> notes_;
};

bool all_blank(const Source& s) {
    for (const char c : s.u.record)
        if (c != ' ')
            return false;
    return true;
}

// After a table ended (not by a rule): its notes, the record that could
// not be read, the lines behind a record numbered 0, an empty table.
// Returns the number of records read before the one that ended it.
int table_end(Source& s, const LineNotes& notes, const Failure& f, std::string_view what, std::vector<Note>& out) {
    const bool at_record = f.cause != Failure::end_of_file && f.cause != Failure::system_error;
    const int ended_at = f.cause == Failure::none ? s.u.line_number : f.line;
    const int read = ended_at > 0 ? ended_at - 1 : 0;
    notes.tell(at_record ? ended_at : 0, out);
    if (f.cause != Failure::none && f.cause != Failure::end_of_file)
        out.push_back({notes.file(), f.line,
                       cause_text(f) + "; the table ends here, " + count_of(read, what) + " read"});
    if (f.cause == Failure::none) {
        const bool blank = all_blank(s);
        const recio::LinesAfter rest = recio::lines_after(s.u);
        if (rest.lines > 0)
            out.push_back({notes.file(), ended_at,
                           std::string(blank ? "a blank record" : "a record numbered 0") + " ends the table; " +
                               (rest.complete ? "" : "at least ") + count_of(rest.lines, "more line") +
                               (rest.lines == 1 ? " is" : " are") + " not read"});
    }
    if (read == 0)
        out.push_back({notes.file(), 0,
                       "the table holds no " + std::string(what) +
                           (what == "measurement" ? ", so the fit has nothing to fit" : "")});
    return read;
}

// A rule that ends the program's run at the record last read: the notes on
// the lines so far, the rule's note, and the console message as the error.
void break_rule(const Source& s, const LineNotes& notes, const std::string& text, const char* message, Tables& t) {
    notes.tell(0, t.notes);
    t.notes.push_back({notes.file(), s.u.line_number, text});
    t.error = notes.file() + ":" + std::to_string(s.u.line_number) + ": " + message;
}

// ---------------------------------------------------------------------------
// The two tables, by the rules of the program's readers.

// Rows numbered 1, 2, 3, ... in file order; at most nine. False when a
// rule ended the read.
bool read_elements(Source& s, Tables& t) {
    const recio::Layout& layout = common::layout::element_record;
    LineNotes notes("ELEMENT.DAT", last_field_of(layout));
    auto observe = [&notes](const Source& src) { notes.observe(src); };
    Failure f;
    std::int32_t k = 0;
    for (int i = 1;; ++i) {
        if (i > 10) {
            break_rule(s, notes, "element " + std::to_string(k) + " would be a tenth element; the table holds at most nine",
                       "Too many elements in ELEMENT.DAT!", t);
            return false;
        }
        Fields r;
        if (!read_record(s, layout, r, f, observe) || r.ints[0] == 0)
            break;
        k = r.ints[0];
        if (k != i) {
            break_rule(s, notes,
                       "element " + std::to_string(k) + " where element " + std::to_string(s.u.line_number) +
                           " is due: the elements are numbered 1, 2, 3, ... in the order of the file",
                       "Elements not in correct order in ELEMENT.DAT!", t);
            return false;
        }
        t.elements.push_back({r.reals[0], r.reals[1], r.reals[2]});
    }
    table_end(s, notes, f, "element", t.notes);
    return true;
}

// Columns 53-62 as F10.3 where that converts to a finite value above 0.
double uncertainty_of(const Source& s) {
    constexpr int first = 52, width = 10;
    double v = 0.0;
    const recio::fields::Status st = recio::fields::get_real(s.u.record + first, width, 3, v);
    if (st == recio::fields::Status::ok && v > 0.0 && std::isfinite(v))
        return v;
    return std::numeric_limits<double>::quiet_NaN();
}

// The distinct positive element numbers, in the order met (the program's
// colours 12, 13, 14).
struct Distinct {
    std::int32_t first[3] = {};
    int count = 0;

    bool seen(std::int32_t k) const {
        for (int i = 0; i < count; ++i)
            if (first[i] == k)
                return true;
        return false;
    }
    std::string listed() const {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += (i == 0 ? "" : i == 2 ? " and " : ", ") + std::to_string(first[i]);
        return s;
    }
};

// A kept record's own rules: an element number above 32, a fourth
// distinct one. False when one ended the read.
bool take_measurement(const Source& s, const LineNotes& notes, const Fields& r, Distinct& d, Tables& t) {
    const std::int32_t k = r.ints[0];
    const std::string ks = std::to_string(k);
    if (k > 32) {
        break_rule(s, notes, "element number " + ks + " is above 32, the highest one the table takes",
                   "Too high element number in MESSHIFT.DAT", t);
        return false;
    }
    if (k > 0 && !d.seen(k)) {
        if (d.count == 3) {
            break_rule(s, notes,
                       "element " + ks + " is a fourth different element, after " + d.listed() +
                           "; a run takes at most three",
                       "Too many different elements in MESSHIFT.DAT", t);
            return false;
        }
        d.first[d.count++] = k;
    }
    t.measurements.push_back({k, r.ints[1], r.reals[0], r.reals[1], r.reals[2], r.reals[3], uncertainty_of(s),
                              s.u.line_number});
    return true;
}

// At most 99 records; a negative element number is a measurement without
// a colour.
void read_measurements(Source& s, Tables& t) {
    const recio::Layout& layout = common::layout::measurement_record;
    LineNotes notes("MESSHIFT.DAT", last_field_of(layout));
    auto observe = [&notes](const Source& src) { notes.observe(src); };
    Failure f;
    Distinct d;
    for (int n = 1;; ++n) {
        if (n > 100) {
            break_rule(s, notes, "a " + std::to_string(s.u.line_number) + "th measurement; the table holds at most 99",
                       "Too many measured values in MESSHIFT.DAT", t);
            return;
        }
        Fields r;
        if (!read_record(s, layout, r, f, observe) || r.ints[0] == 0)
            break;
        if (!take_measurement(s, notes, r, d, t))
            return;
    }
    table_end(s, notes, f, "measurement", t.notes);
}

// ---------------------------------------------------------------------------
// Opening.

bool fail(Tables& t, const std::string& name, int err) {
    t.error = name + ": " + std::string(recio::status_text(err));
    if (err == ENOENT)
        t.missing = name;
    return false;
}

bool open_table(const std::string& folder, const std::string& name, Source& s, Tables& t) {
    const std::string dir = folder.empty() ? "." : folder;
    if (const int err = recio::open_for_reading(s.u, dir + "/" + name); err != 0)
        return fail(t, name, err);
    return true;
}

}  // namespace

Tables read_tables(const std::string& folder) {
    Tables t;
    {
        Source elements;
        if (!open_table(folder, "ELEMENT.DAT", elements, t) || !read_elements(elements, t))
            return t;
    }
    Source measurements;
    if (open_table(folder, "MESSHIFT.DAT", measurements, t))
        read_measurements(measurements, t);
    return t;
}

}  // namespace pymesfit
