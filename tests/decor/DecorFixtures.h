#pragma once
// Fixtures for the decoration tests: rendering a form through its paint
// path, reading pixels as colours, counting the paints a shown form gets,
// and the gradient colour worked out independently of the painter.
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

#include "Colors.h"
#include "Forms.h"

// The form's client area as the window would paint it now.
inline QImage Render(TForm& form) { return form.Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline TColor PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// One gradient channel: the floor of b + (e - b) * p / n, in exact integers.
inline int ExactChannel(int b, int e, int p, int n) {
    const long long num = static_cast<long long>(e - b) * p;
    long long q = num / n;
    if (num % n != 0 && num < 0) --q;
    return static_cast<int>(b + q);
}

inline TColor ExpectedBand(TColor b, TColor e, int p, int n) {
    return RGB(uint8_t(ExactChannel(GetRValue(b), GetRValue(e), p, n)),
               uint8_t(ExactChannel(GetGValue(b), GetGValue(e), p, n)),
               uint8_t(ExactChannel(GetBValue(b), GetBValue(e), p, n)));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Shows the form and waits for its first paint; false when none came.
bool ShowAndSettle(TForm& form, PaintCounter& paints);
// Runs the pending events a few times, enough for a requested repaint to
// happen, so that its absence means none was requested.
void DrainEvents();
