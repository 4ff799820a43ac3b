// The routines of mesfit, for the tests that call them one by one. The
// program itself is the main program of mesfit.cpp.
#pragma once

#include <cstdint>

#include "common/layouts.h"
#include "common/shared.h"
#include "recio/files.h"
#include "recio/record.h"

namespace mesfit {

namespace MESFIT_BUILD {

void init_parameters();
void read_element_table(recio::Unit& u);
void read_measurement_table(recio::Unit& u);
double model_term(double u1, double u2, double u3, std::int32_t n);
double observed_term(double u2, double u4, std::int32_t n);
void eval_residuals(std::int32_t mode);
void run_fit();
void draw_marker(double x, double y, std::int32_t shape);
void plot_residuals();
[[noreturn]] void main_program();

// "FIT.DAT", open while the report-mode evaluation writes to it.
extern recio::Unit fit_file;

}  // namespace MESFIT_BUILD
using namespace MESFIT_BUILD;

// Both builds of the main program, for the start-up's choice.
namespace trapping {
[[noreturn]] void main_program();
}
namespace polling {
[[noreturn]] void main_program();
}

}  // namespace mesfit
