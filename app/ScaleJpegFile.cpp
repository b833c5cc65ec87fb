// Publishing a slide streams: each target row is stretched from its source
// row and handed to the encoder at once, so no picture is held whole. This
// file and what it calls need no Qt, which keeps a one-shot publishing
// command from loading Qt Gui.
#include "Exceptions.h"
#include "Files.h"
#include "JpegResults.h"
#include "PictureLimits.h"
#include "Publish.h"

namespace {

// A publish that failed before writing leaves the old file in place, but a
// destination that could not have been written is still the error shown:
// it is the one the presenter has to fix before any publish can succeed.
void RaiseIfCannotCreate(const std::string& path) {
    if (!CanReplaceFile(path)) throw EFCreateError(Format(SFCreateError, path));
}

// The errors of loading the slide, in the order loading it into a JPEG
// image and sizing a target bitmap would raise them.
void CheckSlideAndArea(const std::string& bytes, int width, int height) {
    ReadJpegHeader(bytes);
    if (width > 0 && height > 0 && int64_t{width} * height > kMaxBitmapPixels) throw EOutOfResources(SOutOfResources);
}

// The slide file stretched to width x height and encoded; empty for an empty area.
TEncodedJpeg StretchedSlide(const std::string& source, int width, int height) {
    const std::string bytes = ReadWholeFile(source);
    CheckSlideAndArea(bytes, width, height);
    JpegStretchOptions options;
    options.width = width;
    options.height = height;
    options.quality = kSlideQuality;
    options.grayscaleColors = kJpegGrayscaleColors;
    JpegBuffer out;
    const int code = JpegStretchRecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, &out);
    if (code != 0) RaiseJpegError(code);
    return TEncodedJpeg(out);
}

}  // namespace

void ScaleJpegFile(const std::string& SourceName, const std::string& DestName, int Height, int Width) {
    TEncodedJpeg encoded;
    try {
        encoded = StretchedSlide(SourceName, Width, Height);
    } catch (...) {
        RaiseIfCannotCreate(DestName);
        throw;
    }
    WriteFileAtomic(DestName, encoded.Bytes());
}
