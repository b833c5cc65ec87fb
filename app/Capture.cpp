#include "Capture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "Exceptions.h"
#include "LiveRendition.h"

QImage QtScreenSource::GrabPrimaryScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) throw Exception("Cannot capture the screen: there is no screen");
    const QImage image = screen->grabWindow(0).toImage();
    if (image.isNull())
        throw Exception("Cannot capture the screen: the display refused to give its picture");
    return image;
}

std::string RenditionOfScreen(const QImage& screen, PictureSize box) {
    const PictureSize fit = FitInBox({screen.width(), screen.height()}, box);
    QImage rgb = screen.convertToFormat(QImage::Format_RGB888);
    if (fit.width != screen.width() || fit.height != screen.height())
        rgb = rgb.scaled(fit.width, fit.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return RenditionOfRgb(rgb.width(), rgb.height(), [&rgb](int y) { return rgb.constScanLine(y); });
}
