/*
 * Holds a picture either as an undecoded JPEG stream or as an assigned bitmap, and converts
 * between the two only when asked. Loading reads just the header; the pixels are decoded in
 * StretchDraw, which ToImage also uses at full size. Rows flow through StretchSink: it names the
 * next source row it needs, receives it, and writes the target rows that show it. Saving encodes
 * an assigned bitmap but gives a loaded stream back unchanged.
 */
#include "Jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Exceptions.h"
#include "Files.h"
#include "JpegResults.h"

namespace {

// Writes the rows of a nearest-neighbour stretch into the target as the
// source rows arrive; a source row that several target rows repeat is
// mapped once and copied.
class StretchSink final : public JpegRowSink {
public:
    StretchSink(TBitmap& target, const QRect& rect, int sourceWidth, int sourceHeight)
        : target_(target), rect_(rect), sourceHeight_(sourceHeight) {
        if (rect.width() <= 0 || rect.height() <= 0) return;
        x0_ = std::max(rect.left(), 0);
        // The end is exclusive and summed from the width, because QRect::right() is the last
        // column itself.
        x1_ = std::min(rect.left() + rect.width(), target.Width());
        y0_ = std::max(rect.top(), 0);
        y1_ = std::min(rect.top() + rect.height(), target.Height());
        if (x1_ <= x0_ || y1_ <= y0_) return;
        // The column map is worked out once, for the visible columns only. A source 100 wide in a
        // rect 200 wide at left 0 sends column 5 to 5 * 100 / 200 = 2. The 64-bit product cannot
        // overflow.
        for (int x = x0_; x < x1_; ++x)
            columns_.push_back(static_cast<int>(int64_t{x - rect.left()} * sourceWidth / rect.width()));
        nextY_ = y0_;
    }

    // Source rows that no target row shows are passed over; sourceHeight_ means that nothing more
    // is needed.
    int NextRow() noexcept override { return nextY_ < y1_ ? SourceRow(nextY_) : sourceHeight_; }

    void Row(const uint8_t* samples, int components, uint8_t* const* colormap) noexcept override {
        const int row = SourceRow(nextY_);
        const int filled = nextY_;
        MapRow(samples, components, colormap, target_.ScanLine(filled) + x0_ * 3);
        const size_t bytes = static_cast<size_t>(x1_ - x0_) * 3;
        // Enlarging 100 rows to 300 maps source row 0 into target row 0 and copies it to rows 1
        // and 2.
        for (++nextY_; nextY_ < y1_ && SourceRow(nextY_) == row; ++nextY_)
            std::memcpy(target_.ScanLine(nextY_) + x0_ * 3, target_.ScanLine(filled) + x0_ * 3, bytes);
    }

private:
    int SourceRow(int y) const {
        // Measured from the rect's own top, not the clipped one, so a picture partly above the
        // target keeps its scale. Rounding down keeps the result below sourceHeight_ for rows
        // inside the rect.
        return static_cast<int>(int64_t{y - rect_.top()} * sourceHeight_ / rect_.height());
    }

    void MapRow(const uint8_t* src, int components, uint8_t* const* colormap, uint8_t* dst) const {
        for (const int sx : columns_) {
            const uint8_t* s = src + static_cast<size_t>(sx) * components;
            for (int c = 0; c < 3; ++c) {
                // Anything but three components is taken as grey: the first sample fills R, G and
                // B. With a colormap the samples are indexes into it, one table per component.
                const int comp = components == 3 ? c : 0;
                const uint8_t v = components == 3 ? s[c] : s[0];
                *dst++ = colormap ? colormap[comp][v] : v;
            }
        }
    }

    TBitmap& target_;
    QRect rect_;
    int sourceHeight_;
    int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    int nextY_ = 0;
    std::vector<int> columns_;  // source column of each target column in the clip
};

class BitmapRows final : public JpegRowSource {
public:
    // Keeps a reference and hands out the bitmap's own rows, so the bitmap must outlive the
    // encoding.
    explicit BitmapRows(const TBitmap& bitmap) : bitmap_(bitmap) {}
    const uint8_t* Row(int y) noexcept override { return bitmap_.ScanLine(y); }

private:
    const TBitmap& bitmap_;
};

TEncodedJpeg Encode(const TBitmap& bitmap, int quality) {
    BitmapRows rows(bitmap);
    JpegBuffer out;
    const int code = JpegEncodeRgb(bitmap.Width(), bitmap.Height(), quality, rows, &out);
    if (code != 0) RaiseJpegError(code);
    return TEncodedJpeg(out);
}

}  // namespace

void TJPEGImage::Clear() {
    data_.clear();
    bitmap_.reset();
    width_ = height_ = 0;
    grayscale_ = progressive_ = false;
}

void TJPEGImage::LoadFromFile(const std::string& path) {
    LoadFromBytes(ReadWholeFile(path));
}

void TJPEGImage::LoadFromBytes(std::string bytes) {
    Clear();
    // Read before the bytes are moved away. If the header is refused with an exception, the image
    // stays empty, as Clear left it.
    const JpegHeaderInfo info = ReadJpegHeader(bytes);
    data_ = std::move(bytes);
    width_ = info.width;
    height_ = info.height;
    grayscale_ = info.grayscale;
    progressive_ = info.progressive;
}

int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : width_; }
int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : height_; }

void TJPEGImage::StretchDraw(TBitmap& target, const QRect& rect) const {
    if (bitmap_) {
        StretchSink sink(target, rect, bitmap_->Width(), bitmap_->Height());
        // The sink drives the loop: each Row call moves NextRow on, until it returns the bitmap's
        // height.
        for (int y = sink.NextRow(); y < bitmap_->Height(); y = sink.NextRow())
            sink.Row(bitmap_->ScanLine(y), 3, nullptr);
        return;
    }
    if (data_.empty()) return;
    StretchSink sink(target, rect, width_, height_);
    JpegDecodeOptions options;
    options.quantize = grayscale_;
    options.quantizeColors = kJpegGrayscaleColors;
    options.skipUnused = skipUnused_;
    const int code = JpegDecodeRows(reinterpret_cast<const uint8_t*>(data_.data()), data_.size(), options, sink);
    // Rows are written as they are decoded, so after an error the target may already hold part of
    // the picture.
    if (code != 0) RaiseJpegError(code);
}

QImage TJPEGImage::ToImage() const {
    if (bitmap_) return bitmap_->Image();
    if (data_.empty()) return {};
    TBitmap full;
    full.SetSize(width_, height_);
    // The rect has the picture's own size, so every row and column maps to itself.
    StretchDraw(full, QRect(0, 0, width_, height_));
    return full.Image();
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
    Clear();
    bitmap_ = bitmap;
}

std::string TJPEGImage::SaveToBytes() const {
    // A loaded picture is not compressed again, so it loses nothing on saving and quality_ has no
    // effect on it.
    if (!bitmap_) return data_;
    if (bitmap_->Empty()) return {};
    return std::string(Encode(*bitmap_, quality_).Bytes());
}

void TJPEGImage::SaveToFile(const std::string& path) const {
    // Loaded streams and empty pictures need no encoder and take the plain path.
    if (!bitmap_ || bitmap_->Empty()) {
        WriteFileAtomic(path, SaveToBytes());
        return;
    }
    // Written straight from libjpeg's buffer: no second copy of the stream.
    WriteFileAtomic(path, Encode(*bitmap_, quality_).Bytes());
}
