/*
 * Draws through a QPainter that is either made here over a bitmap or lent through Attach. Each
 * drawing method calls Painter() first, so a canvas without a surface raises even when there is
 * nothing to draw.
 */
#include "Canvas.h"

TCanvas::TCanvas(TBitmap& bitmap) {
    // A null image leaves painter_ null, so later drawing raises.
    if (!bitmap.Image().isNull()) {
        own_ = std::make_unique<QPainter>(&bitmap.Image());
        painter_ = own_.get();
    }
}

TCanvas::~TCanvas() = default;

QPainter& TCanvas::Painter() {
    if (!painter_) throw Exception(SNoCanvasHandle);
    return *painter_;
}

void TCanvas::FillRect(const TRect& rect) {
    QPainter& p = Painter();
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    p.fillRect(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()), ToQColor(brush_.Color));
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
    QPainter& p = Painter();
    const QImage image = graphic.ToImage();
    if (!image.isNull()) p.drawImage(x, y, image);
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
    QPainter& p = Painter();
    const QImage image = graphic.ToImage();
    if (image.isNull() || rect.Width() <= 0 || rect.Height() <= 0) return;
    // The painter may be lent, so its render hints are put back afterwards.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()), image);
    p.restore();
}
