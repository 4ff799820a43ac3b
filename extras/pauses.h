// What the program does at its two pauses, beyond waiting for the line.
//
// Contract:
// - The main program calls each pause by name, just before the pause reads
//   its keyboard line, in the same statement: fit_pause() at the fit's
//   pause, plot_pause() at the plot's. Each belongs to the read that
//   follows it (it opens that read's transfer, runtime/runtime.h), so a
//   break request during it ends the run once the line is read, as one
//   during the read does.
// - install() sets the policy up; without it the pauses do nothing. At the
//   fit's pause a hint says what Enter does next. At the plot's pause the
//   screen is written as a PNG image to `image_file` (when one is named and
//   a graphics mode is active), the figure to `figure_file` (when one is
//   named, with the fit's figures as the summary computed them), each
//   written whole, a failure told on standard error also with --quiet and
//   the run going on; then a hint says where the plot is and what Enter
//   does. Hints are written only when `hints` is set.
// - image_screen() is the screen of a run that writes the image: the
//   window when one can be shown, otherwise a screen that nobody sees but
//   that is drawn all the same. The hint tells which of them showed the
//   plot.
#pragma once

#include <string>

#include "plot/graphics.h"

namespace extras::pauses {

struct Policy {
    bool hints = false;       // say at each pause what Enter does
    std::string image_file;   // the plot's PNG image, written at its pause
    std::string figure_file;  // the plot's SVG figure, written at its pause
};

void install(const Policy& policy);

void fit_pause();
void plot_pause();

plot::Presenter& image_screen();

}  // namespace extras::pauses
