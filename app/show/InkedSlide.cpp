#include "InkedSlide.h"

#include <QMouseEvent>
#include <QPainter>

#include "Application.h"
#include "Presentation.h"

InkedSlide::InkedSlide(Presentation& talk, QWidget* parent) : QWidget(parent), talk_(talk) {
    setMinimumSize(64, 36);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    dot_.OnChanged = [this](std::optional<InkPoint>) { update(); };
}

void InkedSlide::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

QRect InkedSlide::SlideRect() const { return SlideRectIn(picture_.size(), rect()); }

void InkedSlide::SetMode(InkMode mode) {
    if (mode == mode_) return;
    EndStroke();
    if (mode_ == InkMode::Pointer) talk_.PointerGone();
    mode_ = mode;
    setMouseTracking(mode_ == InkMode::Pointer);
    if (mode_ == InkMode::None) unsetCursor();
    else setCursor(mode_ == InkMode::Pointer ? Qt::PointingHandCursor : Qt::CrossCursor);
}

void InkedSlide::PointerMoved() { dot_.Set(talk_.Pointer()); }

void InkedSlide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect slide = SlideRect();
    if (slide.isEmpty()) return;
    painter.drawImage(slide, picture_);
    PaintStrokes(painter, slide, talk_.Ink().Strokes());
    if (dot_.At()) PaintPointer(painter, slide, *dot_.At());
}

void InkedSlide::mousePressEvent(QMouseEvent* event) {
    Guarded([&] {
        if (event->button() != Qt::LeftButton) return;
        if (mode_ == InkMode::Pointer) Point(event->position());
        if (mode_ != InkMode::Pen && mode_ != InkMode::Highlighter) return;
        // A stroke begins on the slide only, not on the black around it.
        const std::optional<InkPoint> at = InkPointAt(event->position(), SlideRect(), false);
        if (!at) return;
        EndStroke();
        stroke_ = talk_.BeginStroke(mode_ == InkMode::Pen ? InkTool::Pen : InkTool::Highlighter, *at);
    });
}

void InkedSlide::mouseMoveEvent(QMouseEvent* event) {
    Guarded([&] {
        if (mode_ == InkMode::Pointer) Point(event->position());
        if (stroke_ == 0) return;
        // Dragged past the edge, the stroke follows along it.
        const std::optional<InkPoint> at = InkPointAt(event->position(), SlideRect(), true);
        if (at) talk_.ExtendStroke(stroke_, std::span<const InkPoint>(&*at, 1));
    });
}

void InkedSlide::mouseReleaseEvent(QMouseEvent* event) {
    Guarded([&] {
        if (event->button() == Qt::LeftButton) EndStroke();
    });
}

void InkedSlide::leaveEvent(QEvent*) {
    Guarded([&] {
        if (mode_ == InkMode::Pointer) talk_.PointerGone();
    });
}

void InkedSlide::Point(QPointF at) {
    if (const std::optional<InkPoint> point = InkPointAt(at, SlideRect(), false)) talk_.PointAt(*point);
    else talk_.PointerGone();
}

void InkedSlide::EndStroke() {
    if (stroke_ == 0) return;
    stroke_ = 0;
    talk_.EndStroke();
}
