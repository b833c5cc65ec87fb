#include "Graphics.h"

#include <QPainter>
#include <cstdint>
#include <sys/mman.h>

#include "Exceptions.h"

namespace {

// A large picture's memory is a fresh mapping whose every page would fault
// on first touch; asking for all of them at once is much cheaper (several
// milliseconds for a slide's picture on a virtual machine). Kernels without
// MADV_POPULATE_WRITE (before 5.14) refuse it, and the pages fault as before.
void Prefault(QImage& image) {
    constexpr uintptr_t kPage = 4096;
    if (image.sizeInBytes() < qsizetype{1} << 20) return;
    const auto start = (reinterpret_cast<uintptr_t>(image.bits()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(image.bits()) + image.sizeInBytes()) & ~(kPage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace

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
    Prefault(next);
    next.fill(Qt::white);
    if (!image_.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, image_);
    }
    image_ = std::move(next);
}
