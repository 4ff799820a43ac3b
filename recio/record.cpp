/*
 * Moves numbers and text between the caller's items and the records of a unit. Formatted transfers
 * walk a layout's descriptors and hand each field to the fields functions. They start the layout
 * again on a new record while items remain, so one call may span several records. Free-form output
 * has no layout and breaks records by the space left. Writers and readers share the unit's record
 * buffer, so a write through a unit replaces the line last read from it. A failed read either ends
 * the run or is noted in the unit's failure data, as the caller chooses.
 */
#include "recio/record.h"

#include <cstring>

#include "recio/fields.h"
#include "runtime/runtime.h"

namespace recio {

namespace {

// Marks one transfer for the break key, on every way out of it.
class Transfer {
public:
    Transfer() { runtime::begin_transfer(); }
    ~Transfer() { runtime::end_transfer(); }
};

void blank_record(Unit& u) { std::memset(u.record, ' ', record_length); }

// A field may end exactly at the record's end: position 1020 takes width 4, while width 5 ends the
// run.
void need_room(int pos, int w) {
    if (pos + w > record_length)
        runtime::raise_error(runtime::Error::io_record_too_large);
}

// Room is tested before the kinds, so a field that fails both tests is reported as too large. A
// text item matches neither branch and ends as a type mismatch.
void put_field(char* record, int pos, const Descriptor& d, const OutItem& item) {
    need_room(pos, d.w);
    if (d.kind == Descriptor::integer && item.kind == OutItem::integer)
        fields::put_int(record + pos, d.w, item.i);
    else if (d.kind == Descriptor::real && item.kind == OutItem::real)
        fields::put_real(record + pos, d.w, d.d, item.r);
    else
        runtime::raise_error(runtime::Error::io_type_mismatch);
}

// One record of `layout` into `record`, from item `next` on: its length.
// `ended` tells whether the items ran out before the layout did.
[[gnu::always_inline]] inline int fill_record(char* record, const Layout& layout, std::span<const OutItem> items,
                                              std::size_t& next, bool& ended) {
    int pos = 0;
    ended = false;
    for (int i = 0; i < layout.size(); ++i) {
        const Descriptor& d = layout[i];
        if (d.kind == Descriptor::literal) {
            need_room(pos, d.w);
            std::memcpy(record + pos, layout.text(d), d.w);
            pos += d.w;
            continue;
        }
        // Tested only at a field, so literals behind the last item still go out. With field,
        // literal, field and one item, the record ends after the literal.
        if (next == items.size()) {
            ended = true;
            return pos;
        }
        put_field(record, pos, d, items[next++]);
        pos += d.w;
    }
    return pos;
}

runtime::Error read_error(fields::Status s) {
    switch (s) {
    case fields::Status::integer_overflow: return runtime::Error::io_int_overflow;
    case fields::Status::range_exceeded: return runtime::Error::io_real_range;
    default: return runtime::Error::io_bad_character;
    }
}

ReadFailure::Cause failure_cause(runtime::Error e) {
    switch (e) {
    case runtime::Error::io_int_overflow: return ReadFailure::integer_overflow;
    case runtime::Error::io_real_range: return ReadFailure::real_range;
    case runtime::Error::io_type_mismatch: return ReadFailure::type_mismatch;
    case runtime::Error::io_record_too_large: return ReadFailure::record_too_large;
    default: return ReadFailure::bad_character;
    }
}

// Keeps what the caller of a failed read may want to tell the user.
void note_field_failure(Unit& u, int pos, const Descriptor& d, runtime::Error e) {
    ReadFailure& f = u.failure;
    f.cause = failure_cause(e);
    f.line = u.line_number;
    // Position 4 and width 5 give columns 5 to 9.
    f.first_column = pos + 1;
    f.last_column = pos + d.w;
    // The text is clipped to the record but last_column is not: position 1020 and width 10 give
    // last_column 1030 and four characters of text.
    const int end = pos + d.w < record_length ? pos + d.w : record_length;
    f.field.assign(u.record + pos, static_cast<std::size_t>(end > pos ? end - pos : 0));
    f.err = 0;
}

// Converts one field into its item; false (or the report) when it fails.
bool get_field(Unit& u, int pos, const Descriptor& d, const InItem& item, bool failure_branch) {
    runtime::Error e;
    if (pos + d.w > record_length) {
        e = runtime::Error::io_record_too_large;
    } else if (d.kind == Descriptor::integer && item.kind == InItem::integer) {
        // Converted into a local first, so an item whose field fails keeps its old value.
        std::int32_t v;
        fields::Status s = fields::get_int(u.record + pos, d.w, v);
        if (s == fields::Status::ok) {
            *item.i = v;
            return true;
        }
        e = read_error(s);
    } else if (d.kind == Descriptor::real && item.kind == InItem::real) {
        double v;
        fields::Status s = fields::get_real(u.record + pos, d.w, d.d, v);
        if (s == fields::Status::ok) {
            *item.r = v;
            return true;
        }
        e = read_error(s);
    } else {
        e = runtime::Error::io_type_mismatch;
    }
    if (failure_branch) {
        note_field_failure(u, pos, d, e);
        return false;
    }
    runtime::raise_error(e);
}

// Reads the next record; false (or the report) at the end or on an error.
bool next_record(Unit& u, bool failure_branch) {
    int err = 0;
    LineStatus s = read_line(u, err);
    if (s == LineStatus::record)
        return true;
    if (failure_branch) {
        // A fresh object clears the columns and field text that an earlier conversion failure left
        // behind.
        u.failure = ReadFailure{};
        u.failure.cause = s == LineStatus::end_of_file ? ReadFailure::end_of_file : ReadFailure::system_error;
        u.failure.line = u.line_number + 1;
        u.failure.err = err;
        return false;
    }
    if (s == LineStatus::end_of_file)
        runtime::raise_error(runtime::Error::io_system, "end of file");
    runtime::raise_error(runtime::Error::io_system, status_text(err));
}

}  // namespace

void write_items(Unit& u, const Layout& layout, std::span<const OutItem> items) {
    Transfer transfer;
    runtime::poll_faults();
    std::size_t next = 0;
    // Every descriptor writes each column of its width and the record goes
    // out up to the last of them, so nothing of the record is left to blank
    // (a read fills the record up with blanks itself).
    for (;;) {
        bool ended = false;
        const int pos = fill_record(u.record, layout, items, next, ended);
        write_text_record(u, u.record, pos);
        // Five items on a two-field layout make records of 2, 2 and 1 items; four items make two
        // records and no empty third. A layout without fields uses up no items, so without the
        // last test the loop would never end.
        if (ended || next == items.size() || !layout.has_field())
            return;
    }
}

// Gives the first record only; items beyond one pass of the layout are left out.
std::string record_text(const Layout& layout, std::span<const OutItem> items) {
    char record[record_length];
    std::size_t next = 0;
    bool ended = false;
    return std::string(record, static_cast<std::size_t>(fill_record(record, layout, items, next, ended)));
}

const ReadFailure& last_failure(const Unit& u) { return u.failure; }

bool read_items(Unit& u, const Layout& layout, std::span<const InItem> items, bool failure_branch) {
    Transfer transfer;
    u.failure.cause = ReadFailure::none;
    // One record is read even when there are no items.
    if (!next_record(u, failure_branch))
        return false;
    std::size_t next = 0;
    int pos = 0;
    for (;;) {
        for (int i = 0; i < layout.size(); ++i) {
            const Descriptor& d = layout[i];
            // A literal only skips its columns; what the line holds there is not compared.
            if (d.kind == Descriptor::literal) {
                pos += d.w;
                continue;
            }
            if (next == items.size())
                return true;
            if (!get_field(u, pos, d, items[next++], failure_branch))
                return false;
            pos += d.w;
        }
        if (next == items.size() || !layout.has_field())
            return true;
        // Items stored from earlier records keep their new values when this read fails.
        if (!next_record(u, failure_branch))
            return false;
        pos = 0;
    }
}

namespace {

class FreeLine {
public:
    explicit FreeLine(Unit& u) : u_(u) { blank_record(u_); }

    void put_text(std::string_view s) {
        while (!s.empty()) {
            // Tested only while text remains, so text that just fills the record starts no empty
            // one. From column one, 1030 characters give records of 1024 and 6.
            if (pos_ == record_length)
                new_line();
            std::size_t k = std::min<std::size_t>(s.size(), record_length - pos_);
            std::memcpy(u_.record + pos_, s.data(), k);
            pos_ += static_cast<int>(k);
            s.remove_prefix(k);
        }
    }
    // Unlike text, a number is never split. The caller must fill the returned columns before the
    // next call, which may write the record out. The width must not exceed the record length.
    char* field(int w) {
        if (pos_ + w > record_length)
            new_line();
        char* p = u_.record + pos_;
        pos_ += w;
        return p;
    }
    void finish() { write_text_record(u_, u_.record, pos_); }

private:
    void new_line() {
        write_text_record(u_, u_.record, pos_);
        blank_record(u_);
        pos_ = 0;
    }
    Unit& u_;
    int pos_ = 0;
};

}  // namespace

// Integers take 12 columns each, so 85 fill 1020 columns and the 86th starts a new record.
void write_free_items(Unit& u, std::span<const OutItem> items) {
    Transfer transfer;
    runtime::poll_faults();
    FreeLine line(u);
    for (const OutItem& item : items) {
        switch (item.kind) {
        case OutItem::text: line.put_text(item.s); break;
        case OutItem::integer: fields::put_int(line.field(12), 12, item.i); break;
        case OutItem::real: fields::put_free_real(line.field(fields::free_real_width), item.r); break;
        }
    }
    // Writes the pending last record; without items this is an empty record.
    line.finish();
}

}  // namespace recio
