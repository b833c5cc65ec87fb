#pragma once
// The pointer and the ink drawn over a slide's picture, alike on the
// projector and the console: positions are fractions of the picture's drawn
// rectangle, never of the window, so a letterboxed slide is marked where it
// is pointed at.
#include <QRect>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "Ink.h"

class QPainter;

// Where a picture of `picture`'s size is drawn in `box`: as large as fits,
// centred.
QRect SlideRectIn(QSize picture, QRect box);
// The ink position under `at`; nothing outside the slide unless `clamp`
// (a stroke drawn past the edge stays on it).
std::optional<InkPoint> InkPointAt(QPointF at, const QRect& slide, bool clamp);
QPointF ScreenPointOf(InkPoint at, const QRect& slide);

void PaintStrokes(QPainter& painter, const QRect& slide, const std::vector<InkStroke>& strokes);
void PaintPointer(QPainter& painter, const QRect& slide, InkPoint at);
// What a stroke or the dot covers on the screen, for a repaint of that
// part only.
QRect StrokeBounds(const InkStroke& stroke, const QRect& slide);
QRect PointerBounds(InkPoint at, const QRect& slide);

// The pointer's dot as a screen shows it: where the talk's pointer is, and
// for kPointerLingerMs after it last moved; at once gone when it left.
class LingeringDot {
public:
    LingeringDot();
    void Set(const std::optional<InkPoint>& at);
    const std::optional<InkPoint>& At() const { return at_; }
    // The dot moved or went: `before` is where it was.
    std::function<void(std::optional<InkPoint> before)> OnChanged;

private:
    std::optional<InkPoint> at_;
    QTimer linger_;
};
