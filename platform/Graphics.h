#pragma once
// Pictures: a bitmap of 24-bit RGB pixels (the platform has no display depth).
#include <QImage>
#include <cstdint>

#include "Events.h"
#include "PictureLimits.h"

class TGraphic : public TObject {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() == 0 || Height() == 0; }
    // The picture as pixels, for drawing it on a canvas or a control. A
    // graphic that cannot render itself gives a null image and draws nothing.
    virtual QImage ToImage() const { return {}; }
};

class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    explicit TBitmap(QImage image);

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    QImage ToImage() const override { return image_; }
    // A new size keeps the pixels that still fit; new pixels are white.
    // Raises EOutOfResources when the pixels cannot be had; the bitmap then
    // keeps its old size.
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    void SetSize(int width, int height);

    // Rows of Width() * 3 bytes, R G B; rows may be padded to 4 bytes.
    uint8_t* ScanLine(int y) { return image_.scanLine(y); }
    const uint8_t* ScanLine(int y) const { return image_.constScanLine(y); }

    QImage& Image() { return image_; }
    const QImage& Image() const { return image_; }

private:
    int width_ = 0;
    int height_ = 0;
    QImage image_;  // Format_RGB888; null while width or height is 0
};
