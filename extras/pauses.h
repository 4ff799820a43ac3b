// What the program does at its two pauses, beyond waiting for the line.
//
// Contract:
// - The plot announces its own pause: plot_pause_begins() is called by the
//   plot just before it reads its keyboard line. Every keyboard wait before
//   that announcement is the fit's pause; the first wait after it is the
//   plot's; later waits are neither.
// - install() sets the policy up and watches the keyboard's waits
//   (platform/keyboard.h); without it the announcement changes nothing.
//   At the fit's pause a hint says what Enter does next. At the plot's
//   pause, before anything is read, the screen is written as a PNG image
//   to `image_file` (when one is named and a graphics mode is active), the
//   figure to `figure_file` (when one is named), each written whole, a
//   failure told on standard error also with --quiet and the run going on;
//   then a hint says where the plot is and what Enter does. Hints are
//   written only when `hints` is set.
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

// Called by the plot as its pause begins.
void plot_pause_begins();

plot::Presenter& image_screen();

}  // namespace extras::pauses
