#pragma once
// A list of images of one size; frames are taken out with GetBitmap.
#include <vector>

#include "Colors.h"
#include "Component.h"
#include "Graphics.h"

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner, int width = 16, int height = 16);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // A new size empties the list, as the class library's does.
    void SetSize(int width, int height);
    int Count() const { return static_cast<int>(images_.size()); }

    // Adds the bitmap cut into images of Width() from the left (a bitmap
    // narrower than Width() gives one image); returns the first new index.
    int Add(const TBitmap& bitmap);
    // The same; pixels of maskColor are transparent and show BkColor.
    int AddMasked(const TBitmap& bitmap, TColor maskColor);
    void Delete(int index);
    void Clear();

    // Sizes `bitmap` to Width() x Height() and renders image `index` into
    // it: transparent pixels take BkColor, or white when BkColor is clNone.
    // An index out of range leaves the bitmap sized and blank.
    void GetBitmap(int index, TBitmap& bitmap) const;

    TColor BkColor() const { return bkColor_; }
    void SetBkColor(TColor color) { bkColor_ = color; }
    // Colour used when an image is drawn blended (selected); kept for
    // whoever draws that way.
    TColor BlendColor() const { return blendColor_; }
    void SetBlendColor(TColor color) { blendColor_ = color; }

private:
    struct Entry {
        QImage pixels;  // Width() x Height(), ARGB32: alpha 0 where transparent
    };
    int AddImages(const QImage& argb);

    int width_;
    int height_;
    TColor bkColor_ = clNone;
    TColor blendColor_ = clNone;
    std::vector<Entry> images_;
};
