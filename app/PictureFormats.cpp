#include "PictureFormats.h"

#include <algorithm>
#include <memory>

#include "Jpeg.h"
#include "Picture.h"

namespace {

// The picture area never needs more pixels than a large screen: bigger
// slides are decoded straight to this bound, which keeps memory and time low.
constexpr int kMaxDisplaySide = 2048;

std::shared_ptr<TGraphic> LoadJpegForDisplay(const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    const int w = jpeg.Width();
    const int h = jpeg.Height();
    const double scale = std::min(1.0, double(kMaxDisplaySide) / std::max(w, h));
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
    jpeg.StretchDraw(*bitmap, QRect(0, 0, bitmap->Width(), bitmap->Height()));
    return bitmap;
}

}  // namespace

void RegisterJpegPictureFormat() {
    TPicture::RegisterFileFormat(".jpg", LoadJpegForDisplay);
    TPicture::RegisterFileFormat(".jpeg", LoadJpegForDisplay);
}
