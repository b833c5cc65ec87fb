#pragma once
// A glyph speed button: a small button showing a picture, raised or flat,
// whose face can let the form's background show through.
#include <QImage>

#include "Controls.h"
#include "Graphics.h"

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);
    ~TSpeedButton() override;

    // The picture on the face. Its bottom-left pixel's colour marks the
    // transparent pixels, as the class library does for glyphs.
    const TBitmap& Glyph() const { return glyph_; }
    void SetGlyph(const TBitmap& glyph);
    void SetGlyph(const QImage& glyph) { SetGlyph(TBitmap(glyph)); }
    // Flat: the bevel shows only while the mouse is over the button.
    bool Flat() const { return flat_; }
    void SetFlat(bool on);
    // Transparent: the face is not filled, so the background shows.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);

    TNotifyEvent OnClick;
    // Raises OnClick, as a mouse click does.
    void Click();

    // The glyph with its transparent pixels cleared, as drawn.
    const QImage& FaceImage() const { return face_; }

private:
    TBitmap glyph_;
    QImage face_;
    bool flat_ = false;
    bool transparent_ = false;
};
