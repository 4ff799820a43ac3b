// The interface between the screen and whatever shows it (a window, or
// nothing at all), apart from the screen itself so that the window's loader
// needs nothing of the screen's drawing.
//
// Contract: a presenter is handed the screen's opening and closing by the
// screen (plot/graphics.h); it never draws.
#pragma once

namespace plot {

// What shows the screen to the user. open() is called by set_video_mode(260)
// while the screen is not shown and returns false when it cannot show it;
// close() by set_video_mode(-1) while it is shown. A presenter reads the
// screen through pixels() when it likes; it never changes it.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    // Whether anything looks at the screen's pixels while this presenter
    // shows it. When nothing does, the screen draws no pixel.
    virtual bool shows_pixels() const { return true; }
};

}  // namespace plot
