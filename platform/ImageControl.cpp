/*
 * Shows a picture through a private widget that points back at its control. A change in the
 * picture runs PictureChanged, which renders it once into rendered_ and asks for a repaint;
 * paintEvent then draws that stored image, so painting never renders the graphic again. Mouse
 * releases go the other way, from the widget to OnMouseUp.
 */
#include "ImageControl.h"

#include <QMouseEvent>
#include <QPainter>

#include "Application.h"

namespace {

TMouseButton ButtonOf(Qt::MouseButton button) {
    if (button == Qt::RightButton) return mbRight;
    if (button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

class ImageWidget : public QWidget {
public:
    TImage* image = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!image || image->Rendered().isNull()) return;
        QPainter p(this);
        if (image->Stretch()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(rect(), image->Rendered());
        } else {
            p.drawImage(0, 0, image->Rendered());
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!image) return;
        const QPoint at = e->position().toPoint();
        const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons());
        // Qt leaves the released button out of buttons(), so it is passed on its own.
        Guarded([&] { image->OnMouseUp(image, ButtonOf(e->button()), shift, at.x(), at.y()); });
    }
};

}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner, new ImageWidget) {
    static_cast<ImageWidget*>(Widget())->image = this;
    picture_.OnChange = [this](TObject*) { PictureChanged(); };
    SetBounds(0, 0, 105, 105);
}

// The widget outlives this body, so its handlers must find null instead of a dying control.
TImage::~TImage() { static_cast<ImageWidget*>(Widget())->image = nullptr; }

void TImage::SetStretch(bool on) {
    stretch_ = on;
    Invalidate();
}

void TImage::PictureChanged() {
    rendered_ = picture_.Graphic() ? picture_.Graphic()->ToImage() : QImage();
    Invalidate();
}
