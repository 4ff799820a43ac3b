// The routines of mesfit, for the start-up and for the tests that call them
// one by one. Each is the routine of the build that the start-up chose:
// the routines are one template over the policy of their statement markers
// (runtime/runtime.h), instantiated for machines that trap floating-point
// faults and for those that poll the flags, and these calls take the
// instantiation that runtime::fp_poll names. They keep no routine record of
// their own: a traceback shows the chosen routine's lines alone.
#pragma once

#include <cstdint>

#include "common/layouts.h"
#include "common/shared.h"
#include "recio/files.h"
#include "recio/record.h"

namespace mesfit {

void init_parameters();
void read_element_table(recio::Unit& u);
void read_measurement_table(recio::Unit& u);
double model_term(double u1, double u2, double u3, std::int32_t n);
double observed_term(double u2, double u4, std::int32_t n);
void eval_residuals(std::int32_t mode);
void run_fit();
// The solver over the shared block: the first `neq` equations of `design`
// and `rhs` for `npar` unknowns into `solution` (llsq/llsq.h).
void llsq();
void draw_marker(double x, double y, std::int32_t shape);
void plot_residuals();
[[noreturn]] void main_program();

// From now on every evaluation keeps what a measurement's arithmetic gives
// that the parameters it reads leave unchanged (the quantities of the
// tables alone, and the terms' parts that read P3, P4 and P5), and takes
// it again while those parameters are the same, to the bit; nothing is
// kept from before the call. The main program calls it once the tables
// are read. keep_nothing() returns to the state at the program's start,
// where every evaluation computes everything.
void keep_from_now();
void keep_nothing();

// "FIT.DAT", open while the report-mode evaluation writes to it.
extern recio::Unit fit_file;

}  // namespace mesfit
