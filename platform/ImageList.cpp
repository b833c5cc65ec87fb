/*
 * Keeps equally sized ARGB32 cells cut from wider bitmaps and renders them back over a background
 * colour. Add and AddMasked both convert to ARGB32 and leave the cutting to AddImages;
 * transparency stays in the alpha channel until GetBitmap paints a cell over BkColor.
 */
#include "ImageList.h"

#include <QPainter>
#include <algorithm>

TImageList::TImageList(TComponent* owner, int width, int height)
    : TComponent(owner), width_(std::max(width, 1)), height_(std::max(height, 1)) {}

void TImageList::SetSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    images_.clear();
}

int TImageList::AddImages(const QImage& argb) {
    const int first = Count();
    // Whole cells only: with width_ 16, a 40 pixel strip gives 2 images and its last 8 columns are
    // dropped, while a 10 pixel one still gives 1, transparent on the right.
    const int pieces = std::max(1, argb.width() / width_);
    for (int i = 0; i < pieces; ++i) {
        QImage cell(width_, height_, QImage::Format_ARGB32);
        cell.fill(Qt::transparent);
        QPainter p(&cell);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, argb, i * width_, 0, width_, height_);
        // The painter must let go of the cell before it is moved into the list.
        p.end();
        images_.push_back(Entry{std::move(cell)});
    }
    return first;
}

int TImageList::Add(const TBitmap& bitmap) {
    if (bitmap.Empty()) return -1;
    return AddImages(bitmap.Image().convertToFormat(QImage::Format_ARGB32));
}

int TImageList::AddMasked(const TBitmap& bitmap, TColor maskColor) {
    if (bitmap.Empty()) return -1;
    QImage argb = bitmap.Image().convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = ToQColor(maskColor).rgb();
    // The mask has alpha 255, so each pixel is made opaque for an exact colour comparison.
    for (int y = 0; y < argb.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((row[x] | 0xFF000000u) == mask) row[x] = 0;
    }
    return AddImages(argb);
}

void TImageList::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    images_.erase(images_.begin() + index);
}

void TImageList::Clear() { images_.clear(); }

void TImageList::GetBitmap(int index, TBitmap& bitmap) const {
    bitmap.SetSize(width_, height_);
    QPainter p(&bitmap.Image());
    // SetSize keeps old pixels, so the whole bitmap is painted over first.
    p.fillRect(0, 0, width_, height_, bkColor_ == clNone ? QColor(Qt::white) : ToQColor(bkColor_));
    if (index >= 0 && index < Count()) p.drawImage(0, 0, images_[static_cast<size_t>(index)].pixels);
}
