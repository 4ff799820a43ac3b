/*
 * Turns events of the run into warning lines, each worded from the values that caused it.
 * Functions that can name a measurement or a file report through at() with that place, while
 * remarks about the fit as a whole go through say(). The checks on elements and markers walk the
 * measurements of the shared block from 1 to nmeas, so the tables must have been read before they
 * are called. inputs_in_use ends the process itself; the others are written to return to their
 * caller.
 */
#include "extras/run_warnings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/model.h"
#include "common/shared.h"
#include "extras/warnings.h"
#include "platform/fpu.h"
#include "platform/sys.h"
#include "plot/graphics.h"
#include "recio/fields.h"
#include "runtime/mathfn.h"

namespace extras::warn {

bool plot_unseen = false;

namespace {

// A real as the user would write it: up to 6 significant digits.
std::string real_text(double v) {
    // The longest text of this format, such as -1.23457e-308, has 13 characters, so 32 leave ample
    // room.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// Only EROFS puts the cause on the file system; every other error number is told as a read-only
// file. Place 0 stands where the other calls give a measurement's number, since no record is
// concerned.
void file_read_only(const recio::Unit& u) {
    at(u.name, 0, Code::read_only,
       u.read_only_err == EROFS ? "the file system is read-only, so the run ends with *ERR* IO-30"
                                : "the file is read only, so the run ends with *ERR* IO-30");
}

void inputs_in_use(const recio::Unit&) {
    char here[4096];
    const char* folder = platform::sys.getcwd(here, sizeof here);
    error(std::string("the folder '") + (folder ? folder : ".") + "' is in use by another run of mesfit");
    // std::_Exit skips the handlers registered with atexit and the destructors of static objects,
    // so no exit action of this run can write results into a folder that another run holds.
    std::_Exit(2);
}

void inputs_unlocked(const recio::Unit& u, int) {
    at(u.name, 0, Code::no_locks, "the file system keeps no locks, so a second run in this folder would not be stopped");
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
        // A marker's row comes from plot_y, whose sign is the opposite of the residual's in
        // FIT.DAT; hence the minus where worst_residual is stored. The comparison uses sizes, so
        // the sign does not matter there.
        for (std::int32_t j = 1; j <= common::blk.nmeas; ++j) {
            const double x = common::model::plot_x(common::blk.meas_v2(j), common::blk.meas_v3(j));
            const double y = common::plot_y(j);
            const double px = common::model::pixel_column(x, common::blk.plot_x0, common::blk.plot_xscale);
            // Truncation moves -0.4 to pixel 0, which is on the screen, but leaves -1.0 at -1,
            // which is not; hence the open bound at -1. At the other end a place just below the
            // width still truncates to the last column. A NaN fails these comparisons and counts
            // as outside.
            const double py = common::model::pixel_row(y, common::blk.plot_yscale, common::blk.plot_y0);
            // Truncated toward zero, as the marker's place is.
            const bool on = px > -1.0 && px < plot::screen_width && py > -1.0 &&
                            py < plot::screen_height;
            if (on)
                continue;
            ++outside;
            // worst is 0 until the first marker outside is found, so that one is taken even when
            // its residual is 0. On equal sizes the earlier measurement stays.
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
        // Formatting a real is arithmetic too, so its faults are also kept from the run's own
        // count.
        platform::fpu::Shield shield;
        recio::fields::put_real(field, 10, 3, worst_residual);
    }
    // The field has no terminating null, so its length is given explicitly. If it held only
    // blanks, find_first_not_of would return npos, and the minimum with the size turns that into
    // an empty text.
    std::string_view residual(field, sizeof field);
    residual.remove_prefix(std::min(residual.find_first_not_of(' '), residual.size()));
    at("MESSHIFT.DAT", worst, Code::markers_outside,
       std::to_string(outside) + " of the " + count_of(common::blk.nmeas, "marker") + (outside == 1 ? " lies" : " lie") +
           " outside the plot's " + std::to_string(plot::screen_width) + " x " +
           std::to_string(plot::screen_height) +
           " screen; the largest residual among them is this measurement's, " + std::string(residual) + " MHz");
}

void element_rows(int elements) {
    // One flag per number from -max_elem_number to +max_elem_number, shifted so that the lowest
    // falls on index 0. The range check below must come before the flag is read.
    bool told[2 * common::max_elem_number + 1] = {};
    for (std::int32_t j = 1; j <= common::blk.nmeas; ++j) {
        const std::int32_t k = common::blk.meas_elem(j);
        // Element numbers lie in -9..32 (an I2 field, at most 32).
        const int slot = k + common::max_elem_number;
        if (slot < 0 || slot > 2 * common::max_elem_number || told[slot])
            continue;
        // Having a row and having a nonzero third value are separate questions: a number beyond
        // the rows read can still find a value in the table, left by the record that ended the
        // file. The text below therefore distinguishes three cases.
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

// The decision is left to runtime::power_base_refused, which also fills in the reason, so the
// warning appears just when that rule refuses. For example, base 0 with exponent -1 is told as a
// zero base that needs a positive exponent.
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

void fit_undetermined(std::int32_t p, bool zero) {
    say("P" + std::to_string(p) + " is not determined by the data: " +
        (zero ? "no residual changes with it" : "its effect on the residuals is that of the other fitted parameters") +
        ", so the fit stops before its first step and P" + std::to_string(p) + " keeps its start value");
}

void steps_refused(std::int32_t steps) {
    say("the fit refused " + count_of(steps, "trial step") +
        " where the model has no value (a power's base of 0 or below, or an overflow) and took shorter ones");
}

// The count is added only from two upwards: 1 gives no bracket, 3 gives "(3 times)".
void lower_minimum(std::int32_t times) {
    say("a profile found the sum below the fit's minimum, so the fit was taken again from there" +
        (times > 1 ? " (" + std::to_string(times) + " times)" : std::string()) +
        "; the listing, PARNEW.DAT and FIT.DAT hold the lower minimum");
}

}  // namespace extras::warn
