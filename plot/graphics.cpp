#include "plot/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plot/window_loader.h"

namespace plot {

namespace {

constexpr Rgb default_palette[16] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

struct State {
    std::uint8_t screen[screen_height][screen_width];
    bool active = false;
    bool drawn = true;             // the presenter that is open shows the pixels
    bool blank = true;             // every pixel is colour 0
    Presenter* showing = nullptr;  // the presenter that is open
    std::uint8_t colour = 15;
    std::int16_t x = 0, y = 0;
    std::uint64_t revision = 0;
    Presenter* presenter = nullptr;
};

State state;

class Headless final : public Presenter {
public:
    bool open() override { return true; }
    void close() override {}
};

class Unseen final : public Presenter {
public:
    bool open() override { return true; }
    void close() override {}
    bool shows_pixels() const override { return false; }
};

// What shows the screen where no window can be had: nothing, ever.
class Unavailable final : public Presenter {
public:
    bool open() override { return false; }
    void close() override {}
};

Presenter& presenter() {
    if (state.presenter)
        return *state.presenter;
    static Unavailable unavailable;
    Presenter* window = loadable_window();
    return window ? *window : unavailable;
}

// A screen that nothing was drawn on is left alone: a run that never shows
// it never touches its memory.
void clear_screen() {
    if (!state.blank) {
        std::memset(state.screen, 0, sizeof state.screen);
        state.blank = true;
    }
    ++state.revision;
}

void reset_screen() {
    if (state.drawn)
        clear_screen();
    state.active = true;
    state.colour = 15;
    state.x = 0;
    state.y = 0;
}

std::int16_t enter_graphics() {
    if (state.showing == nullptr) {
        // The screen is cleared before the presenter first shows it.
        Presenter& p = presenter();
        if (p.shows_pixels())
            clear_screen();
        if (!p.open())
            return 0;
        state.showing = &p;
        state.drawn = p.shows_pixels();
    }
    reset_screen();
    return graphics_rows;
}

std::int16_t leave_graphics() {
    state.active = false;
    if (Presenter* p = state.showing) {
        state.showing = nullptr;
        p->close();
    }
    state.x = 0;
    state.y = 0;
    return text_rows;
}

// One line along its major axis. The caller has mirrored the line so that the
// major coordinate is called `a` and the minor one `b`; `put` stores (a, b)
// in screen terms. Only the steps i whose major coordinate lies on the screen
// are walked; the minor coordinate is tested pixel by pixel.
struct Span {
    int a0, b0;      // start point
    int sa, sb;      // steps: +1 or -1
    int n, d;        // extents, both >= 0, d <= n
    int a_limit, b_limit;  // screen size along each axis
};

// Offset of the minor coordinate at step i: the nearest integer to i*d/n,
// halves towards the smaller screen coordinate. Moving towards larger
// coordinates (sb > 0) that is rounding half down, otherwise half up.
std::int64_t minor_offset(const Span& s, std::int64_t i) {
    if (s.n == 0)
        return 0;
    std::int64_t num = 2 * i * s.d, den = 2 * static_cast<std::int64_t>(s.n);
    if (s.sb > 0)
        return (num + s.n - 1) / den;  // ceil(i*d/n - 1/2)
    return (num + s.n) / den;          // floor(i*d/n + 1/2)
}

// The range of steps whose major coordinate is on the screen.
bool major_range(const Span& s, int& first, int& last) {
    if (s.sa > 0) {
        first = std::max(0, -s.a0);
        last = std::min(s.n, s.a_limit - 1 - s.a0);
    } else {
        first = std::max(0, s.a0 - (s.a_limit - 1));
        last = std::min(s.n, s.a0);
    }
    return first <= last;
}

template <typename Put>
void walk(const Span& s, Put put) {
    int first, last;
    if (!major_range(s, first, last))
        return;
    // Bresenham's error term at step i: f = 2*i*d - 2*k*n, kept in
    // [-n, n) when halves round up and in (-n, n] when they round down.
    std::int64_t k = minor_offset(s, first);
    std::int64_t f = 2 * static_cast<std::int64_t>(first) * s.d - 2 * k * s.n;
    const bool half_up = s.sb < 0;
    for (int i = first; i <= last; ++i) {
        std::int64_t b = s.b0 + s.sb * k;
        if (b >= 0 && b < s.b_limit)
            put(s.a0 + s.sa * i, static_cast<int>(b));
        f += 2 * static_cast<std::int64_t>(s.d);
        if (half_up ? f >= s.n : f > s.n) {
            ++k;
            f -= 2 * static_cast<std::int64_t>(s.n);
        }
    }
}

void draw_line(int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const std::uint8_t c = state.colour;
    state.blank = false;
    if (dx >= dy) {
        walk(Span{x0, y0, sx, sy, dx, dy, screen_width, screen_height},
             [c](int x, int y) { state.screen[y][x] = c; });
    } else {
        walk(Span{y0, x0, sy, sx, dy, dx, screen_height, screen_width},
             [c](int y, int x) { state.screen[y][x] = c; });
    }
    ++state.revision;
}

}  // namespace

std::int16_t set_video_mode(std::int16_t mode) {
    if (mode == mode_1024x768x16)
        return enter_graphics();
    if (mode == mode_text)
        return leave_graphics();
    return 0;
}

void set_colour(std::int16_t c) {
    if (state.active)
        state.colour = static_cast<std::uint8_t>(c & 15);
}

void move_to(std::int16_t x, std::int16_t y) {
    state.x = x;
    state.y = y;
}

void line_to(std::int16_t x, std::int16_t y) {
    if (state.active && state.drawn)
        draw_line(state.x, state.y, x, y);
    state.x = x;
    state.y = y;
}

const Rgb& palette6(int index) { return default_palette[index & 15]; }

Rgb rgb8(int index) {
    const Rgb& p = palette6(index);
    return Rgb{level8(p.r), level8(p.g), level8(p.b)};
}

const std::uint8_t* pixels() { return &state.screen[0][0]; }

std::uint8_t pixel(int x, int y) { return state.screen[y][x]; }

bool graphics_active() { return state.active; }

bool draws_pixels() { return state.active && state.drawn; }

std::uint64_t screen_revision() { return state.revision; }

void use_presenter(Presenter* p) {
    if (state.showing == nullptr)
        state.presenter = p;
}

Presenter& headless_presenter() {
    static Headless headless;
    return headless;
}

Presenter& unseen_presenter() {
    static Unseen unseen;
    return unseen;
}

}  // namespace plot
