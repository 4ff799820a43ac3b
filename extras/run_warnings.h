// What the run meets, told on standard error through the warnings' channel
// (extras/warnings.h): measurements whose element the model cannot use, a
// base that the power is about to refuse, a fit that the data do not
// determine or whose steps left the model's domain, markers off the screen, and the
// files of the run that are read-only, in use or not lockable.
#pragma once

#include <cstdint>

#include "recio/files.h"

namespace extras::warn {

// The plot is drawn for nobody (--batch without --plot): nothing is told
// about what it shows.
extern bool plot_unseen;

// Before the fit: a measurement whose element has no row among the
// `elements` rows that ELEMENT.DAT defined, or whose element's third value
// is zero, which the evaluation divides by. One line per element number.
void element_rows(int elements);

// The power of measurement `j`'s model or observed term is about to refuse
// its base (zero with an exponent that is not positive, negative with one
// that is not an integer): which measurement, which term, which base.
void power_base(std::int32_t j, bool model, double base, double exponent);

// After the markers of the plot were drawn, when the plot is seen (in a
// window, or in the image of --plot): how many markers lie outside the
// screen (their centre point), at the line of the one with the largest
// residual (model minus observed shift, as FIT.DAT gives it). Nothing when
// no graphics mode is active or every marker is on the screen.
void plot_markers();

// The fit stopped before its first step: the data do not determine
// parameter p (zero: its residuals' differences were zero everywhere).
void fit_undetermined(std::int32_t p, bool zero);

// The fit refused `steps` trial points where the model had no value.
void steps_refused(std::int32_t steps);

// A profile found sums below the fit's minimum: the fit was taken again
// from there, `times` times.
void lower_minimum(std::int32_t times);

// The file layer's events (watch_files, extras/table_warnings.h): an output
// file that is read-only, so the run ends with IO-30; the inputs held by
// another run in the folder, which ends this one at once with status 2
// before it has written anything, as a mistake of the command line does;
// inputs whose file system keeps no locks.
void file_read_only(const recio::Unit& u);
[[noreturn]] void inputs_in_use(const recio::Unit& u);
void inputs_unlocked(const recio::Unit& u, int err);

}  // namespace extras::warn
