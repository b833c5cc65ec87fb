/*
 * Paints a glyph button by hand on a QAbstractButton and turns Qt's clicks into OnClick. The
 * control and its widget point at each other, and the widget checks its pointer before it paints
 * or clicks. The setters store state and ask for a repaint, which reads that state back through
 * the control.
 */
#include "Buttons.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <qdrawutil.h>

#include "Application.h"

namespace {

class SpeedButtonWidget : public QAbstractButton {
public:
    TSpeedButton* button = nullptr;

    SpeedButtonWidget() {
        setFocusPolicy(Qt::NoFocus);
        // Qt then repaints on mouse enter and leave, which the flat bevel needs because it depends
        // on underMouse().
        setAttribute(Qt::WA_Hover);
        QObject::connect(this, &QAbstractButton::clicked, [this] {
            if (button) Guarded([this] { button->Click(); });
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!button) return;
        QPainter p(this);
        const QRect r = rect();
        if (!button->Transparent()) p.fillRect(r, ToQColor(button->Color()));
        const bool down = isDown();
        if (!button->Flat() || down || underMouse())
            qDrawShadePanel(&p, r, palette(), down, 1);
        const QImage& face = button->FaceImage();
        if (face.isNull()) return;
        // Centred: a 16 pixel glyph on a 25 pixel side starts at (25 - 16) / 2 = 4.
        QPoint at((r.width() - face.width()) / 2, (r.height() - face.height()) / 2);
        if (down) at += QPoint(1, 1);
        const QPixmap pixmap = QIcon(QPixmap::fromImage(face)).pixmap(face.size(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        p.drawPixmap(at, pixmap);
    }
};

// The glyph with the colour of its bottom-left pixel made transparent.
QImage FaceOf(const TBitmap& glyph) {
    if (glyph.Empty()) return {};
    QImage face = glyph.Image().convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this pixel too.
    const QRgb key = face.pixel(0, face.height() - 1);
    for (int y = 0; y < face.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(face.scanLine(y));
        for (int x = 0; x < face.width(); ++x)
            if (row[x] == key) row[x] = 0;
    }
    return face;
}

}  // namespace

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new SpeedButtonWidget) {
    static_cast<SpeedButtonWidget*>(Widget())->button = this;
    SetBounds(0, 0, 25, 25);
}

// The base destructor deletes the widget later, so it must stop reaching this half-destroyed
// button first.
TSpeedButton::~TSpeedButton() { static_cast<SpeedButtonWidget*>(Widget())->button = nullptr; }

void TSpeedButton::SetGlyph(const TBitmap& glyph) {
    glyph_ = glyph;
    face_ = FaceOf(glyph_);
    Invalidate();
}

void TSpeedButton::SetFlat(bool on) {
    flat_ = on;
    Invalidate();
}

void TSpeedButton::SetTransparent(bool on) {
    transparent_ = on;
    Invalidate();
}

void TSpeedButton::Click() { OnClick(this); }
