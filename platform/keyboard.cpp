/*
 * Keeps the installed line source as a bare pointer that is never deleted here, so the source must
 * outlive its use.
 */
#include "platform/keyboard.h"

namespace platform {

namespace {

LineSource* current = nullptr;

class EmptyLines final : public LineSource {
public:
    bool wait_for_line(int, std::string& line) override {
        // Drops whatever an earlier wait left in the caller's string.
        line.clear();
        return true;
    }
};

}  // namespace

void set_line_source(LineSource* source) { current = source; }
LineSource* line_source() { return current; }

LineSource& empty_line_source() {
    static EmptyLines source;
    return source;
}

}  // namespace platform
