#pragma once
// Where screen captures come from; tests answer it with pictures of their own.
#include <QImage>

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The whole primary screen at its own size, pixel for pixel. Raises
    // Exception when the screen cannot be grabbed.
    virtual QImage GrabPrimaryScreen() = 0;
};

// The primary screen through Qt (X11 and Xvfb; a Wayland session may refuse).
class QtScreenSource : public ScreenSource {
public:
    QImage GrabPrimaryScreen() override;
};
