#include "Capture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

#include "LiveRendition.h"
#include "PortalScreenSource.h"

QImage QtScreenSource::GrabPrimaryScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) throw Exception("Cannot capture the screen: there is no screen");
    const QImage image = screen->grabWindow(0).toImage();
    if (image.isNull())
        throw Exception("Cannot capture the screen: the display refused to give its picture");
    return image;
}

CaptureBackEnd ChooseCaptureBackEnd(const char* waylandDisplay, const std::string& qtPlatformName) {
    if (waylandDisplay && *waylandDisplay) return CaptureBackEnd::Portal;
    // "wayland", "wayland-egl" and the other variants of Qt's wayland platform.
    return qtPlatformName.starts_with("wayland") ? CaptureBackEnd::Portal : CaptureBackEnd::X11;
}

std::shared_ptr<ScreenSource> SystemScreenSource(const std::string& settingsFile) {
    const auto backEnd = ChooseCaptureBackEnd(std::getenv("WAYLAND_DISPLAY"), QGuiApplication::platformName().toStdString());
    if (backEnd == CaptureBackEnd::Portal) return std::make_shared<PortalScreenSource>(settingsFile);
    return std::make_shared<QtScreenSource>();
}

std::string RenditionOfScreen(const QImage& screen, PictureSize box) {
    // Reduced by the same tent filter as the slides' pictures.
    const QImage rgb = screen.convertToFormat(QImage::Format_RGB888);
    return RenditionOfRgb(rgb.width(), rgb.height(), [&rgb](int y) { return rgb.constScanLine(y); }, box);
}
