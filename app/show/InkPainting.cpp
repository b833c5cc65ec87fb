/*
 * Maps ink between widget pixels and slide-relative points, paints strokes and the pointer, and
 * works out the areas they cover. Points are held as parts of kInkScale across the slide's
 * rectangle, so the same ink fits a slide drawn at whatever size. Painting and bounds share one
 * point mapping and one width rule and must be given the same rectangle, or a repaint misses part
 * of the ink. The lingering dot keeps the pointer's last position and clears it by timer once
 * updates stop.
 */
#include "InkPainting.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Application.h"

// Centres the largest fit that keeps the picture's proportions: 800x600 in a 1000x600 box stays
// 800x600 and starts 100 pixels from the left.
QRect SlideRectIn(QSize picture, QRect box) {
    if (picture.isEmpty() || box.isEmpty()) return {};
    const QSize size = picture.scaled(box.size(), Qt::KeepAspectRatio);
    return QRect(box.topLeft() + QPoint((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size);
}

std::optional<InkPoint> InkPointAt(QPointF at, const QRect& slide, bool clamp) {
    // An empty rectangle would make the divisions below divide by zero.
    if (slide.isEmpty()) return std::nullopt;
    double fx = (at.x() - slide.left()) / slide.width();
    double fy = (at.y() - slide.top()) / slide.height();
    // Without clamp, fractions below 0 or above 1 reach InkAt as they are, and its result decides.
    if (clamp) {
        fx = std::clamp(fx, 0.0, 1.0);
        fy = std::clamp(fy, 0.0, 1.0);
    }
    return InkAt(fx, fy);
}

QPointF ScreenPointOf(InkPoint at, const QRect& slide) {
    return {slide.left() + double(at.x) * slide.width() / kInkScale,
            slide.top() + double(at.y) * slide.height() / kInkScale};
}

namespace {

QColor ColourOf(const InkLook& look) { return QColor(look.red, look.green, look.blue); }

// A look's width is a fraction of the slide's width, held to at least one pixel: 0.004 gives 4
// pixels on a 1000-pixel slide, but 1 on a 200-pixel one.
double WidthOf(const InkLook& look, const QRect& slide) { return std::max(1.0, look.width * slide.width()); }

}  // namespace

void PaintStrokes(QPainter& painter, const QRect& slide, const std::vector<InkStroke>& strokes) {
    if (strokes.empty() || slide.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const InkStroke& stroke : strokes) {
        if (stroke.points.empty()) continue;
        const InkLook look = LookOf(stroke.tool);
        painter.setPen(QPen(ColourOf(look), WidthOf(look, slide), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // One path per stroke, so a see-through highlighter is even where
        // the stroke crosses itself.
        painter.setOpacity(look.opacity);
        // A path with a single point has no segment to stroke; drawn as a point, the round cap
        // makes it a dot.
        if (stroke.points.size() == 1) {
            painter.drawPoint(ScreenPointOf(stroke.points[0], slide));
            continue;
        }
        QPainterPath path(ScreenPointOf(stroke.points[0], slide));
        for (size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(ScreenPointOf(stroke.points[i], slide));
        painter.drawPath(path);
    }
    painter.restore();
}

void PaintPointer(QPainter& painter, const QRect& slide, InkPoint at) {
    if (slide.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColourOf(kPointerLook));
    painter.setOpacity(kPointerLook.opacity);
    const double radius = WidthOf(kPointerLook, slide) / 2;
    painter.drawEllipse(ScreenPointOf(at, slide), radius, radius);
    painter.restore();
}

QRect StrokeBounds(const InkStroke& stroke, const QRect& slide) {
    if (stroke.points.empty() || slide.isEmpty()) return {};
    const QPointF first = ScreenPointOf(stroke.points[0], slide);
    double left = first.x(), right = first.x(), top = first.y(), bottom = first.y();
    for (const InkPoint p : stroke.points) {
        const QPointF s = ScreenPointOf(p, slide);
        left = std::min(left, s.x());
        right = std::max(right, s.x());
        top = std::min(top, s.y());
        bottom = std::max(bottom, s.y());
    }
    // Half the line, and a little for antialiasing.
    const double margin = std::ceil(WidthOf(LookOf(stroke.tool), slide) / 2) + 2;
    // Rounds outwards to whole pixels, so no partly covered edge is left out.
    return QRectF(QPointF(left - margin, top - margin), QPointF(right + margin, bottom + margin)).toAlignedRect();
}

QRect PointerBounds(InkPoint at, const QRect& slide) {
    if (slide.isEmpty()) return {};
    const QPointF centre = ScreenPointOf(at, slide);
    // Same margin as for strokes: a 15-pixel dot gives 8 + 2 = 10 around its centre.
    const double radius = std::ceil(WidthOf(kPointerLook, slide) / 2) + 2;
    return QRectF(centre - QPointF(radius, radius), centre + QPointF(radius, radius)).toAlignedRect();
}

LingeringDot::LingeringDot() {
    linger_.setSingleShot(true);
    linger_.setInterval(kPointerLingerMs);
    QObject::connect(&linger_, &QTimer::timeout, GuardedSlot([this] { Set(std::nullopt); }));
}

void LingeringDot::Set(const std::optional<InkPoint>& at) {
    // Comes before the equality test, so a pointer held still but reported again keeps its dot.
    if (at) linger_.start();
    else linger_.stop();
    if (at == at_) return;
    const std::optional<InkPoint> before = at_;
    at_ = at;
    // at_ is already the new position here; the old one is passed along so that its place can be
    // repainted too.
    if (OnChanged) OnChanged(before);
}
