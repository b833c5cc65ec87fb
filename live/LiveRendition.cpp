#include "LiveRendition.h"

#include "Files.h"
#include "JpegResults.h"

namespace {

class FunctionRows : public JpegRowSource {
public:
    explicit FunctionRows(const std::function<const uint8_t*(int)>& row) : row_(row) {}
    const uint8_t* Row(int y) noexcept override { return row_(y); }

private:
    const std::function<const uint8_t*(int)>& row_;
};

// The live settings, fitting `box`.
JpegFitOptions LiveFit(PictureSize box) {
    JpegFitOptions options;
    options.boxWidth = box.width;
    options.boxHeight = box.height;
    options.quality = kLiveQuality;
    options.fullChroma = kLiveFullChroma;
    return options;
}

}  // namespace

std::string RenditionOfJpegBytes(std::string_view jpeg, PictureSize box) {
    const JpegFitOptions options = LiveFit(box);
    JpegBuffer out;
    int width = 0, height = 0;
    const int code = JpegFitRecode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), options, &out, &width,
                                   &height);
    if (code != 0) RaiseJpegError(code);
    return std::string(TEncodedJpeg(out).Bytes());
}

std::string RenditionOfJpegFile(const std::string& path, PictureSize box) {
    return RenditionOfJpegBytes(ReadWholeFile(path), box);
}

std::string RenditionOfRgb(int width, int height, const std::function<const uint8_t*(int)>& row) {
    FunctionRows rows(row);
    JpegBuffer out;
    const int code = JpegEncodeRgb(width, height, kLiveQuality, rows, &out, kLiveFullChroma);
    if (code != 0) RaiseJpegError(code);
    return std::string(TEncodedJpeg(out).Bytes());
}

std::string RenditionOfRgb(int width, int height, const std::function<const uint8_t*(int)>& row, PictureSize box) {
    FunctionRows rows(row);
    const JpegFitOptions options = LiveFit(box);
    JpegBuffer out;
    int fittedWidth = 0, fittedHeight = 0;
    const int code = JpegFitEncodeRgb(width, height, options, rows, &out, &fittedWidth, &fittedHeight);
    if (code != 0) RaiseJpegError(code);
    return std::string(TEncodedJpeg(out).Bytes());
}
