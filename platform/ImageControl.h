#pragma once
// The image control: shows a picture, stretched to fill the control or at
// its top-left corner, and reports mouse releases.
#include <QImage>

#include "Controls.h"
#include "Picture.h"

class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;

    // Changes to the picture repaint the control.
    TPicture& Picture() { return picture_; }
    bool Stretch() const { return stretch_; }
    void SetStretch(bool on);

    // A mouse button released over the control (position in its coordinates).
    TMouseEvent OnMouseUp;

    // The picture as drawn on the last repaint, for the widget.
    const QImage& Rendered() const { return rendered_; }

private:
    void PictureChanged();

    TPicture picture_;
    QImage rendered_;
    bool stretch_ = false;
};
