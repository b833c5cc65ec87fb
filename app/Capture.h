#pragma once
// Where screen captures come from; tests answer it with pictures of their own.
#include <QImage>
#include <string>

#include "LiveProtocol.h"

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

// The live viewer's rendition of a screen: scaled down smoothly to fit
// `box` when it is larger, encoded like every live picture.
std::string RenditionOfScreen(const QImage& screen, PictureSize box);
