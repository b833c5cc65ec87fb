/*
 * Loads picture files by looking up a loader in a process-wide table keyed by lower-case
 * extension, and lets several pictures share one graphic. LoadFromFile and Assign both end in
 * SetGraphic, which raises OnChange, while Bitmap gives a picture its own copy of a shared bitmap
 * before handing it out for writing.
 */
#include "Picture.h"

#include <map>

#include "Ascii.h"
#include "Files.h"

namespace {

inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";

std::string LowerExtension(const std::string& path) { return AsciiLowerText(FileExtension(path)); }

std::shared_ptr<TGraphic> LoadBitmapFile(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP");
    if (image.isNull()) throw EInvalidGraphic(SInvalidBitmap);
    return std::make_shared<TBitmap>(std::move(image));
}

std::map<std::string, TPicture::TGraphicLoader>& Formats() {
    // Built on first use, so a registration made during static initialisation in another file
    // finds the table ready.
    static std::map<std::string, TPicture::TGraphicLoader> formats{{".bmp", LoadBitmapFile}};
    return formats;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& extension, TGraphicLoader loader) {
    Formats()[LowerExtension(extension)] = std::move(loader);
}

void TPicture::UnregisterFileFormat(const std::string& extension) { Formats().erase(LowerExtension(extension)); }

void TPicture::LoadFromFile(const std::string& path) {
    const std::string ext = LowerExtension(path);
    const auto it = Formats().find(ext);
    if (it == Formats().end() || ext.empty()) throw EInvalidGraphic(Format(SUnknownExtension, ext));
    SetGraphic(it->second(path));
}

void TPicture::SetGraphic(std::shared_ptr<TGraphic> graphic) {
    graphic_ = std::move(graphic);
    Changed();
}

// Call this anew for each change: a reference kept across an Assign to another picture still
// points at the bitmap both now share.
TBitmap& TPicture::Bitmap() {
    auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
    if (!bitmap) {
        graphic_ = std::make_shared<TBitmap>();
        Changed();
    } else if (graphic_.use_count() > 1) {
        graphic_ = std::make_shared<TBitmap>(*bitmap);  // copy on write after Assign
    }
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::Assign(const TPicture& other) {
    if (&other == this) return;
    SetGraphic(other.graphic_);
}
