/*
 * Turns text into a grid of dark and light modules with libqrencode and paints that grid in black
 * on a white image. QrModulePixels converts the side available on screen into the whole module
 * size that RenderQrCode takes, and both count the quiet zone on each side.
 */
#include "QrCode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <qrencode.h>

#include "Exceptions.h"

QrCode QrCode::Encode(const std::string& text) {
    // 8-bit mode keeps the URL's bytes exactly; version 0 asks for the
    // smallest version that holds them.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // libqrencode returns null and sets errno on failure: ERANGE for text too long for the largest
    // version, EINVAL for empty text.
    if (!encoded) throw Exception("Cannot make a QR code: " + std::string(std::strerror(errno)));
    QrCode code;
    code.size_ = encoded->width;
    code.dark_.resize(static_cast<size_t>(code.size_) * code.size_);
    // Bit 0 of each byte is the module's colour; the others are encoder notes.
    for (size_t i = 0; i < code.dark_.size(); ++i) code.dark_[i] = encoded->data[i] & 1;
    return code;
}

QImage RenderQrCode(const QrCode& code, int modulePixels) {
    const int modules = code.Size() + 2 * kQrQuietZone;
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code.Size(); ++y) {
        for (int x = 0; x < code.Size(); ++x) {
            if (!code.Dark(x, y)) continue;
            const int left = (x + kQrQuietZone) * modulePixels;
            const int top = (y + kQrQuietZone) * modulePixels;
            for (int row = top; row < top + modulePixels; ++row) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                std::fill(line + left, line + left + modulePixels, qRgb(0, 0, 0));
            }
        }
    }
    return image;
}

// A 25-module code in 400 pixels gives 400 / 33 = 12, so the image is 396 wide. Below 33 pixels
// the result stays 1 and the image is larger than `side`.
int QrModulePixels(const QrCode& code, int side) {
    return std::max(1, side / (code.Size() + 2 * kQrQuietZone));
}
