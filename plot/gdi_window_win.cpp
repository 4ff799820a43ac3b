/*
 * Draws the graphics screen into one GDI window and turns that window's messages into input for
 * the shared keyboard. A single static object is both presenter and keyboard, and the window
 * procedure hands it each message. Painting starts from WM_PAINT or from show(), and either way
 * records the screen revision drawn, which lets a later show(false) skip an unchanged screen.
 * Posted messages, typed keys among them, stay in the thread's queue until pump_events() or
 * close() takes them out.
 */
#include "plot/gdi_window.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/fpu.h"
#include "plot/window_keyboard.h"
#include "platform/sys_win.h"

namespace plot {

namespace {

// The system's window code computes in floating point with its own
// expectations; the program runs with traps armed (or polls the flags).
// Every entry into it runs shielded.
using FpShield = platform::fpu::Shield;

constexpr char class_name[] = "mesfit-screen";

// C:\bin\Demo.EXE gives "Demo - press Enter to continue". The size test below leaves a file called
// just ".exe" its name.
std::string window_title() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, n);
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name + " - press Enter to continue";
}

// One UTF-16 unit of a typed character; a surrogate pair arrives in two.
void append_utf16(std::string& s, wchar_t unit, wchar_t& high) {
    wchar_t pair[2];
    int n = 0;
    // A high half adds no text yet; it waits in `high` for the next call. 0xD83D followed by
    // 0xDE00 is converted as one pair and appends the four bytes F0 9F 98 80.
    if (unit >= 0xD800 && unit < 0xDC00) {
        high = unit;
        return;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
        if (high == 0)
            return;
        pair[n++] = high;
    }
    // Cleared for an ordinary unit too, so a high half without its partner is dropped and cannot
    // join a later low half.
    high = 0;
    pair[n++] = unit;
    char utf8[8];
    int k = WideCharToMultiByte(CP_UTF8, 0, pair, n, utf8, sizeof utf8, nullptr, nullptr);
    if (k > 0)
        s.append(utf8, static_cast<std::size_t>(k));
}

class Window final : public Presenter, public WindowKeyboard {
public:
    bool open() override;
    void close() override;

    LRESULT message(HWND w, UINT m, WPARAM wp, LPARAM lp);

private:
    void paint(HDC dc);
    void show(bool always);

    void show_if_changed() override { show(false); }
    void pump_events() override;
    bool stdin_ready(int stdin_fd) override;

    HWND window_ = nullptr;
    // Compared only once ever_shown_ is true, so the starting 0 is not mistaken for a revision
    // already drawn.
    std::uint64_t shown_revision_ = 0;
    bool ever_shown_ = false;
    wchar_t high_surrogate_ = 0;
};

Window& the_window() {
    static Window w;
    return w;
}

LRESULT CALLBACK window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return the_window().message(w, m, wp, lp); }

bool register_class() {
    // A class name can be registered only once, so success is remembered; after a failure the next
    // open() tries again.
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // The picture's scale depends on the window's size, so a resize has to redraw the whole
    // inside, not just the newly uncovered strip.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = class_name;
    registered = RegisterClassExA(&wc) != 0;
    return registered;
}

// The screen as an 8-bit top-down picture with the 16 palette colours.
struct ScreenBitmap {
    BITMAPINFOHEADER header;
    RGBQUAD colours[16];
};

void describe(ScreenBitmap& b) {
    std::memset(&b, 0, sizeof b);
    b.header.biSize = sizeof b.header;
    b.header.biWidth = screen_width;
    // A negative height tells GDI that the first row in memory is the top one.
    b.header.biHeight = -screen_height;
    b.header.biPlanes = 1;
    b.header.biBitCount = 8;
    b.header.biCompression = BI_RGB;
    b.header.biClrUsed = 16;
    for (int i = 0; i < 16; ++i) {
        const Rgb c = rgb8(i);
        b.colours[i] = RGBQUAD{c.b, c.g, c.r, 0};
    }
}

void Window::paint(HDC dc) {
    RECT client;
    GetClientRect(window_, &client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    // The largest 4:3 area that fits, centred.
    int w = cw, h = ch;
    // An inside of 1920 x 1080 is too wide: w becomes 1080 * 1024 / 768 = 1440 and x 240, leaving
    // two side bars, while the top and bottom bars are empty and skipped.
    if (static_cast<long long>(cw) * screen_height > static_cast<long long>(ch) * screen_width)
        w = static_cast<int>(static_cast<long long>(ch) * screen_width / screen_height);
    else
        h = static_cast<int>(static_cast<long long>(cw) * screen_height / screen_width);
    const int x = (cw - w) / 2, y = (ch - h) / 2;
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RECT bars[4] = {{0, 0, cw, y}, {0, y + h, cw, ch}, {0, y, x, y + h}, {x + w, y, cw, y + h}};
    for (const RECT& r : bars)
        if (r.right > r.left && r.bottom > r.top)
            FillRect(dc, &r, black);
    ScreenBitmap b;
    describe(b);
    // Drops or repeats whole pixels when scaling, so no blended colours appear.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, x, y, w, h, 0, 0, screen_width, screen_height, pixels(),
                  reinterpret_cast<const BITMAPINFO*>(&b), DIB_RGB_COLORS, SRCCOPY);
    shown_revision_ = screen_revision();
    ever_shown_ = true;
}

void Window::show(bool always) {
    if (!always && ever_shown_ && shown_revision_ == screen_revision())
        return;
    HDC dc = GetDC(window_);
    if (dc == nullptr)
        return;
    paint(dc);
    ReleaseDC(window_, dc);
}

LRESULT Window::message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        // Messages already arrive while CreateWindowExA runs, before window_ is set. BeginPaint
        // and EndPaint are still needed then, since they mark the area as drawn and WM_PAINT would
        // otherwise keep coming.
        if (window_ != nullptr)
            paint(dc);
        EndPaint(w, &ps);
        return 0;
    }
    // Claims the erasing as done: the bars and the picture cover the whole inside, and a black
    // fill first would flicker.
    case WM_ERASEBKGND:
        return 1;
    // Not passed on to DefWindowProcA, which would destroy the window while window_ still refers
    // to it; close() does the destroying.
    case WM_CLOSE:
        close_request();
        return 0;
    case WM_CHAR:
        if (wp == '\r') {
            enter();
        } else if (wp == '\b') {
            backspace();
        } else if (wp >= 0x20 && wp != 0x7F) {
            std::string utf8;
            append_utf16(utf8, static_cast<wchar_t>(wp), high_surrogate_);
            type(utf8);
        }
        return 0;
    default:
        return DefWindowProcA(w, m, wp, lp);
    }
}

bool Window::open() {
    FpShield shield;
    if (!register_class())
        return false;
    RECT r{0, 0, screen_width, screen_height};
    const DWORD style = WS_OVERLAPPEDWINDOW;
    // Grows the rectangle by the frame and title bar, so that the inside, not the whole window,
    // has the screen's size.
    AdjustWindowRect(&r, style, FALSE);
    window_ = CreateWindowExA(0, class_name, window_title().c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
    if (window_ == nullptr)
        return false;
    reset();
    high_surrogate_ = 0;
    ever_shown_ = false;
    ShowWindow(window_, SW_SHOWNORMAL);
    // Keys typed go to the window until the user turns elsewhere.
    SetForegroundWindow(window_);
    SetFocus(window_);
    UpdateWindow(window_);
    show(true);
    attach();
    return true;
}

void Window::close() {
    FpShield shield;
    detach();
    HWND w = window_;
    // Cleared before the destruction, so that a message sent during it finds no window to paint.
    window_ = nullptr;
    if (w != nullptr)
        DestroyWindow(w);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

void Window::pump_events() {
    MSG msg;
    // Stops as soon as a line has ended, which leaves keys typed after Enter in the queue for the
    // next wait. TranslateMessage posts the WM_CHAR that a later turn of this loop fetches.
    while (!line_ended() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool Window::stdin_ready(int stdin_fd) {
    if (platform::input_ready(stdin_fd))
        return true;
    // Sleeps up to 16 ms, or less if a window message arrives, so that repeated calls do not keep
    // the processor busy.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 16, QS_ALLINPUT);
    return false;
}

}  // namespace

Presenter& gdi_window_presenter() { return the_window(); }

}  // namespace plot
