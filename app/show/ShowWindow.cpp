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
    // Only the dot's old and new places are painted again: a moving pointer
    // costs two small blits of the picture, never a new picture.
    dot_.OnChanged = [this](std::optional<InkPoint> before) {
        const QRect slide = SlideRect();
        if (before) update(PointerBounds(*before, slide));
        if (dot_.At()) update(PointerBounds(*dot_.At(), slide));
    };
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
    if (picture_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Drawn pixel for pixel when it was made for this size; scaled smoothly
    // while a picture for a new size is on its way.
    const QRect target = SlideRect();
    for (const QRect& part : QRegion(rect()).subtracted(target)) painter.fillRect(part, Qt::black);
    if (target.size() != picture_.size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
    if (Ink) PaintStrokes(painter, target, Ink());
    if (dot_.At()) PaintPointer(painter, target, *dot_.At());
}

QRect ShowWindow::SlideRect() const { return SlideRectIn(picture_.size(), rect()); }

void ShowWindow::InkChanged(const InkChange& change) {
    // A stroke begun or growing repaints where it lies; anything else the slide.
    const bool growing = change.kind == InkChange::Kind::More || change.kind == InkChange::Kind::Begin;
    if (growing && Ink)
        for (const InkStroke& stroke : Ink())
            if (stroke.id == change.id) {
                update(StrokeBounds(stroke, SlideRect()));
                return;
            }
    update(SlideRect());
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
