// The routines of mesfit, for the tests that call them one by one. The
// program itself is the main program of mesfit.cpp.
#pragma once

#include <cstdint>

#include "mesfit/shared.h"
#include "recio/files.h"
#include "recio/record.h"

namespace mesfit {

// The record layouts of the program's files and console lines.
namespace layout {
inline constexpr recio::Layout element_record{"(I2,3F10.3)"};
inline constexpr recio::Layout measurement_record{"(2I2,F15.3,F12.3,F11.3,F10.3)"};
inline constexpr recio::Layout fit_line{"(I2,I4,F10.5,2F11.4,8F10.3)"};
inline constexpr recio::Layout progress_line{"(I4,F20.14,2F12.8)"};
inline constexpr recio::Layout rms_line{"('RMS ERROR=',F9.4,' MHz')"};
inline constexpr recio::Layout pause{"(F1.1)"};
}  // namespace layout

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
