#include "platform/keyboard.h"

namespace platform {

namespace {
LineSource* current = nullptr;
}

void set_line_source(LineSource* source) { current = source; }
LineSource* line_source() { return current; }

}  // namespace platform
