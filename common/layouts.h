// The record layouts of the program's files and console lines, in one place
// for the routines that write them and the warnings that name their fields.
//
// Contract: each layout is checked when the program is compiled; nothing
// here runs at start-up.
#pragma once

#include "recio/record.h"

namespace common {

namespace layout {
inline constexpr recio::Layout element_record{"(I2,3F10.3)"};
inline constexpr recio::Layout measurement_record{"(2I2,F15.3,F12.3,F11.3,F10.3)"};
inline constexpr recio::Layout fit_line{"(I2,I4,F10.5,2F11.4,8F10.3)"};
inline constexpr recio::Layout progress_line{"(I4,F20.14,2F12.8)"};
inline constexpr recio::Layout rms_line{"('RMS ERROR=',F9.4,' MHz')"};
inline constexpr recio::Layout pause{"(F1.1)"};
}  // namespace layout

}  // namespace common
