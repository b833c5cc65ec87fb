#include "Capture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "Exceptions.h"

QImage QtScreenSource::GrabPrimaryScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) throw Exception("Cannot capture the screen: there is no screen");
    const QImage image = screen->grabWindow(0).toImage();
    if (image.isNull())
        throw Exception("Cannot capture the screen: the display refused to give its picture");
    return image;
}
