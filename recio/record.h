// Fixed-field records: transfers between one record and a list of items.
//
// Contract:
// - A layout is written in its own notation and checked when the program is
//   compiled: "(I2,3F10.3)", "('RMS ERROR=',F9.4,' MHz')". Iw is an integer
//   field, Fw.d a real field, a quoted text a literal ('' inside it stands
//   for one quote), a count in front of a field repeats it.
// - write(): the layout is walked from the left; a literal is copied, a field
//   converts the next item; when a field is reached with no item left, the
//   transfer ends there. When the layout ends with items left, the record is
//   written and the layout starts again on a new record. A record is exactly
//   as long as the descriptors processed.
// - read() without a failure branch ends the run with the error report on
//   end of file or a field that does not convert; try_read() returns false
//   instead, with the items converted before the failure holding their new
//   values and the others unchanged. last_failure() then tells why: the end
//   of the file, a failing system call, or the field that did not convert
//   (its line, columns, text and cause). The layer itself never writes a
//   word about it; what to tell the user is the caller's.
// - write_free(): text items as they are, integers in 12 columns, doubles in
//   25 columns, all on one line (a new line is begun where an item would
//   cross column 1024; a text item is split there).
// - Every transfer is one transfer for the break key: a break request during
//   it ends the run (KO-05) once its record has been read or written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "recio/files.h"

namespace recio {

struct Descriptor {
    enum Kind : std::uint8_t { integer, real, literal };
    Kind kind;
    std::uint8_t d;
    std::uint16_t w;      // width; for a literal its length
    std::uint16_t text;   // offset of a literal's text in the layout's pool
};

class Layout {
public:
    static constexpr int max_descriptors = 40;
    static constexpr int max_text = 120;

    consteval Layout(const char* s) { parse(s); }

    int size() const { return n_; }
    const Descriptor& operator[](int i) const { return desc_[i]; }
    const char* text(const Descriptor& d) const { return pool_ + d.text; }
    bool has_field() const { return fields_ > 0; }

private:
    // Not a constant expression: reaching it makes a bad layout fail to compile.
    static void fail(const char* /*why*/) {}
    consteval int number(const char*& s) {
        if (*s < '0' || *s > '9')
            fail("digit expected");
        int v = 0;
        while (*s >= '0' && *s <= '9')
            v = v * 10 + (*s++ - '0');
        return v;
    }
    consteval void add(Descriptor d) {
        if (n_ == max_descriptors)
            fail("too many descriptors");
        desc_[n_++] = d;
    }
    consteval void parse_literal(const char*& s) {
        char q = *s++;
        Descriptor d{Descriptor::literal, 0, 0, static_cast<std::uint16_t>(pool_len_)};
        for (;;) {
            if (*s == 0)
                fail("unterminated literal");
            if (*s == q && s[1] == q) {
                s += 2;
            } else if (*s == q) {
                ++s;
                break;
            } else {
                ++s;
            }
            if (pool_len_ == max_text)
                fail("literal too long");
            pool_[pool_len_++] = s[-1];
            ++d.w;
        }
        add(d);
    }
    consteval void parse_field(const char*& s) {
        int repeat = (*s >= '0' && *s <= '9') ? number(s) : 1;
        Descriptor d{};
        if (*s == 'I') {
            ++s;
            d.kind = Descriptor::integer;
            d.w = static_cast<std::uint16_t>(number(s));
        } else if (*s == 'F') {
            ++s;
            d.kind = Descriptor::real;
            d.w = static_cast<std::uint16_t>(number(s));
            if (*s++ != '.')
                fail("F needs .d");
            d.d = static_cast<std::uint8_t>(number(s));
        } else {
            fail("unknown descriptor");
        }
        if (d.w == 0 || repeat == 0)
            fail("zero width or count");
        for (int i = 0; i < repeat; ++i)
            add(d);
        fields_ += repeat;
    }
    consteval void parse(const char* s) {
        if (*s++ != '(')
            fail("( expected");
        for (;;) {
            if (*s == '\'' || *s == '"')
                parse_literal(s);
            else
                parse_field(s);
            if (*s == ',') {
                ++s;
                continue;
            }
            if (*s++ != ')' || *s != 0)
                fail(") expected");
            return;
        }
    }

    Descriptor desc_[max_descriptors]{};
    char pool_[max_text]{};
    int n_ = 0;
    int pool_len_ = 0;
    int fields_ = 0;
};

// One output item: an integer, a double or a text.
struct OutItem {
    enum Kind : std::uint8_t { integer, real, text };
    Kind kind;
    std::int32_t i;
    double r;
    std::string_view s;

    OutItem(std::int32_t v) : kind(integer), i(v), r(0), s() {}
    OutItem(double v) : kind(real), i(0), r(v), s() {}
    OutItem(std::string_view v) : kind(text), i(0), r(0), s(v) {}
    OutItem(const char* v) : kind(text), i(0), r(0), s(v) {}
};

// One input item: where an integer or a double is stored.
struct InItem {
    enum Kind : std::uint8_t { integer, real };
    Kind kind;
    std::int32_t* i;
    double* r;

    InItem(std::int32_t& v) : kind(integer), i(&v), r(nullptr) {}
    InItem(double& v) : kind(real), i(nullptr), r(&v) {}
};

void write_items(Unit& u, const Layout& layout, std::span<const OutItem> items);
// The text of the first record that `layout` writes of `items`, as
// write_items() would write it, without a unit: for a line that must read
// as the console's.
std::string record_text(const Layout& layout, std::span<const OutItem> items);
void write_free_items(Unit& u, std::span<const OutItem> items);
bool read_items(Unit& u, const Layout& layout, std::span<const InItem> items, bool failure_branch);

template <typename... T>
void write(Unit& u, const Layout& layout, const T&... items) {
    const OutItem list[] = {OutItem(items)..., OutItem(std::int32_t{0})};
    write_items(u, layout, std::span<const OutItem>(list, sizeof...(T)));
}

template <typename... T>
void write_free(Unit& u, const T&... items) {
    const OutItem list[] = {OutItem(items)..., OutItem(std::int32_t{0})};
    write_free_items(u, std::span<const OutItem>(list, sizeof...(T)));
}

template <typename... T>
void read(Unit& u, const Layout& layout, T&... items) {
    std::int32_t none = 0;
    const InItem list[] = {InItem(items)..., InItem(none)};
    read_items(u, layout, std::span<const InItem>(list, sizeof...(T)), false);
}

// Why the last read on `u` failed; cause none when it succeeded.
const ReadFailure& last_failure(const Unit& u);

// A read with a failure branch: false when the read failed.
template <typename... T>
[[nodiscard]] bool try_read(Unit& u, const Layout& layout, T&... items) {
    std::int32_t none = 0;
    const InItem list[] = {InItem(items)..., InItem(none)};
    return read_items(u, layout, std::span<const InItem>(list, sizeof...(T)), true);
}

}  // namespace recio
