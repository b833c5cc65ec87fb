#pragma once
// Where screen captures come from; tests answer it with pictures of their own.
#include <QImage>
#include <memory>
#include <string>

#include "Exceptions.h"
#include "PictureSize.h"

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Called on entering capture mode, before the first grab. A source that
    // needs the user's consent or a connection gets them here; raises
    // Exception when it cannot.
    virtual void Open() {}
    // Called on leaving capture mode and at exit: nothing of the screen is
    // shared any longer.
    virtual void Close() {}
    // The whole primary screen at its own size, pixel for pixel. Raises
    // Exception when the screen cannot be grabbed, ScreenSharingEnded when
    // the source has ended for good and must be opened again.
    virtual QImage GrabPrimaryScreen() = 0;
};

// The screen stopped being shared (the session was closed, the screen
// locked, the sharing service ended); grabbing again cannot succeed.
class ScreenSharingEnded : public Exception {
    using Exception::Exception;
};

// The primary screen through Qt (X11 and Xvfb; a Wayland session may refuse).
class QtScreenSource : public ScreenSource {
public:
    QImage GrabPrimaryScreen() override;
};

enum class CaptureBackEnd { X11, Portal };

// Wayland sessions (a WAYLAND_DISPLAY in the environment, or Qt running on
// its wayland platform) only share the screen through the desktop portal;
// everything else is grabbed through Qt. `waylandDisplay` may be null.
CaptureBackEnd ChooseCaptureBackEnd(const char* waylandDisplay, const std::string& qtPlatformName);

// The source of the back end this process should use; the portal's keeps
// its restore token in `settingsFile`.
std::shared_ptr<ScreenSource> SystemScreenSource(const std::string& settingsFile);

// The live viewer's rendition of a screen: scaled down smoothly to fit
// `box` when it is larger, encoded like every live picture.
std::string RenditionOfScreen(const QImage& screen, PictureSize box);
