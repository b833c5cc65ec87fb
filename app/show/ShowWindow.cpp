#include "ShowWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Application.h"

ShowWindow::ShowWindow() {
    setWindowTitle("Kelvane Slide Show");
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    pointerTimer_.setSingleShot(true);
    pointerTimer_.setInterval(kPointerHideMs);
    QObject::connect(&pointerTimer_, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
    pointerTimer_.start();
}

void ShowWindow::ShowPicture(const QImage& picture) {
    picture_ = picture;
    // Painted at once: the projector is what the room watches.
    repaint();
}

void ShowWindow::SetBlanking(Blanking blanking) {
    blanking_ = blanking;
    repaint();
}

void ShowWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (blanking_ != Blanking::None) {
        painter.fillRect(rect(), blanking_ == Blanking::White ? Qt::white : Qt::black);
        return;
    }
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    // Drawn pixel for pixel when it was made for this size; scaled smoothly
    // while a picture for a new size is on its way.
    const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    if (size != picture_.size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

void ShowWindow::keyPressEvent(QKeyEvent* event) {
    if (OnKey) Guarded([&] { OnKey(event); });
}

void ShowWindow::mouseMoveEvent(QMouseEvent*) { WakePointer(); }

void ShowWindow::mouseReleaseEvent(QMouseEvent* event) {
    WakePointer();
    if (OnClick) Guarded([&] { OnClick(event->button()); });
}

void ShowWindow::WakePointer() {
    if (cursor().shape() == Qt::BlankCursor) unsetCursor();
    pointerTimer_.start();
}
