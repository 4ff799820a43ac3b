/*
 * Supplies a window presenter whose open() always reports failure, so callers get a valid object
 * but no window.
 */
#include "platform/sdl_window.h"

namespace platform::gfx {

namespace {
class Unavailable final : public Presenter {
public:
    bool open() override { return false; }
    void close() override {}
};
}  // namespace

Presenter& window_presenter() {
    static Unavailable u;
    return u;
}

}  // namespace platform::gfx
