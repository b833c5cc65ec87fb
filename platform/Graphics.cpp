#include "Graphics.h"

#include <QPainter>

#include "Exceptions.h"

TBitmap::TBitmap(QImage image)
    : width_(image.width()), height_(image.height()),
      image_(image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB888)) {}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) return;
    if (width == 0 || height == 0) {
        width_ = width;
        height_ = height;
        image_ = QImage();  // QImage cannot hold a 0 x n picture
        return;
    }
    if (int64_t{width} * height > kMaxBitmapPixels) throw EOutOfResources(SOutOfResources);
    QImage next(width, height, QImage::Format_RGB888);
    if (next.isNull()) throw EOutOfResources(SOutOfResources);
    width_ = width;
    height_ = height;
    next.fill(Qt::white);
    if (!image_.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, image_);
    }
    image_ = std::move(next);
}
