#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kGlyphSize = 24;
const QColor kTransparent(0x80, 0x80, 0x00);  // olive, never used in a picture
const QColor kArrowBlue(0x10, 0x40, 0xd0);
const QColor kArrowEdge(0x00, 0x10, 0x70);

QImage Blank(int size, const QColor& background) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(background);
    return image;
}

QImage ToGlyph(const QImage& argb) { return argb.convertToFormat(QImage::Format_RGB888); }

QImage Arrow(bool right) {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath arrow;
    arrow.moveTo(2, 9);
    arrow.lineTo(12, 9);
    arrow.lineTo(12, 3);
    arrow.lineTo(21, 12);
    arrow.lineTo(12, 21);
    arrow.lineTo(12, 15);
    arrow.lineTo(2, 15);
    arrow.closeSubpath();
    if (!right) p.setTransform(QTransform(-1, 0, 0, 1, kGlyphSize, 0));
    p.setPen(kArrowEdge);
    p.setBrush(kArrowBlue);
    p.drawPath(arrow);
    return ToGlyph(image);
}

void DrawProjector(QPainter& p, double scale) {
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    // Two film reels on top, the body, the lens and the beam of light.
    p.setBrush(QColor(0x40, 0x40, 0x40));
    p.drawEllipse(QRect(3, 1, 7, 7));
    p.drawEllipse(QRect(11, 1, 7, 7));
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(6, 4, 1, 1));
    p.drawEllipse(QRect(14, 4, 1, 1));
    p.setBrush(QColor(0x80, 0x80, 0x80));
    p.drawRect(QRect(2, 9, 15, 8));
    p.setBrush(Qt::black);
    p.drawRect(QRect(17, 11, 3, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xff, 0x00));
    p.drawPolygon(QPolygon({QPoint(20, 12), QPoint(23, 9), QPoint(23, 17), QPoint(20, 14)}));
    p.setPen(Qt::black);
    p.drawLine(5, 17, 3, 22);
    p.drawLine(14, 17, 16, 22);
}

}  // namespace

QImage NextGlyph() { return Arrow(true); }

QImage PriorGlyph() { return Arrow(false); }

QImage SlidesGlyph() {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(QColor(0x80, 0x00, 0x00));
    p.drawRect(QRect(1, 3, 21, 17));  // the frame
    p.setBrush(QColor(0x00, 0xff, 0xff));
    p.drawRect(QRect(4, 6, 15, 11));  // sky
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x80, 0x00));
    p.drawPolygon(QPolygon({QPoint(5, 17), QPoint(10, 10), QPoint(14, 14), QPoint(16, 12), QPoint(19, 17)}));
    p.setBrush(QColor(0xff, 0xff, 0x00));
    p.drawEllipse(QRect(14, 7, 3, 3));  // sun
    return ToGlyph(image);
}

QImage ProjectorGlyph() {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    DrawProjector(p, 1.0);
    return ToGlyph(image);
}

QImage JoinGlyph() {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    p.fillRect(QRect(1, 1, 22, 22), Qt::white);
    // Three finder squares in the corners, as on every QR code, and a few
    // two-pixel modules between them.
    for (const QPoint corner : {QPoint(2, 2), QPoint(15, 2), QPoint(2, 15)}) {
        p.fillRect(QRect(corner, QSize(7, 7)), Qt::black);
        p.fillRect(QRect(corner + QPoint(1, 1), QSize(5, 5)), Qt::white);
        p.fillRect(QRect(corner + QPoint(2, 2), QSize(3, 3)), Qt::black);
    }
    for (const QPoint module : {QPoint(11, 3), QPoint(11, 7), QPoint(3, 11), QPoint(9, 11), QPoint(13, 11),
                                QPoint(17, 11), QPoint(11, 15), QPoint(15, 15), QPoint(19, 17), QPoint(13, 19),
                                QPoint(17, 19)})
        p.fillRect(QRect(module, QSize(2, 2)), Qt::black);
    return ToGlyph(image);
}

QImage ShowGlyph() {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A projection screen on its stand, a play triangle on it.
    p.setPen(kArrowEdge);
    p.setBrush(Qt::white);
    p.drawRect(QRect(2, 3, 19, 14));
    p.drawLine(11, 18, 11, 21);
    p.drawLine(7, 21, 15, 21);
    p.setBrush(kArrowBlue);
    p.drawPolygon(QPolygon({QPoint(8, 6), QPoint(15, 10), QPoint(8, 14)}));
    return ToGlyph(image);
}

QImage NewTalkGlyph() {
    QImage image = Blank(kGlyphSize, kTransparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A fresh page, its corner folded, a star at its top right.
    p.setPen(kArrowEdge);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(4, 4), QPoint(13, 4), QPoint(17, 8), QPoint(17, 21), QPoint(4, 21)}));
    p.drawPolyline(QPolygon({QPoint(13, 4), QPoint(13, 8), QPoint(17, 8)}));
    p.setPen(kArrowBlue);
    p.drawLine(18, 1, 18, 7);
    p.drawLine(15, 4, 21, 4);
    p.drawLine(16, 2, 20, 6);
    p.drawLine(16, 6, 20, 2);
    return ToGlyph(image);
}

QImage ProgramIconImage(int size) {
    QImage image = Blank(size, Qt::transparent);
    QPainter p(&image);
    DrawProjector(p, static_cast<double>(size) / kGlyphSize);
    p.end();
    return image;
}

QIcon ProgramIcon() { return QIcon(QPixmap::fromImage(ProgramIconImage(32))); }
