#pragma once
// Pictures made by the tests themselves, and the standard JPEG/netpbm tools
// (libjpeg-turbo-progs, netpbm) that some tests compare against.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Graphics.h"
#include "Jpeg.h"

namespace testpictures {

// Gradients, a checkerboard, diagonal lines and text: every axis and every
// channel changes, so a wrong row or column shows in the output.
inline QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool check = ((x / 8) + (y / 8)) % 2 == 0;
            row[3 * x] = static_cast<uchar>(x * 255 / std::max(width - 1, 1));
            row[3 * x + 1] = static_cast<uchar>(y * 255 / std::max(height - 1, 1));
            row[3 * x + 2] = check ? 220 : 30;
        }
    }
    QPainter p(&image);
    p.setPen(QPen(QColor(250, 250, 40), 2));
    p.drawLine(0, 0, width - 1, height - 1);
    p.drawLine(width - 1, 0, 0, height - 1);
    p.setPen(Qt::black);
    p.setFont(QFont("Sans", std::max(6, height / 8)));
    p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, "Kelvane 42");
    return image;
}

// A JPEG stream of `image` from our own encoder (baseline, 4:2:0).
inline std::string EncodeJpeg(const QImage& image, int quality = 90) {
    TJPEGImage jpeg;
    jpeg.Assign(TBitmap(image));
    jpeg.SetCompressionQuality(quality);
    return jpeg.SaveToBytes();
}

// The picture `jpeg` decodes to at full size (no stretch).
inline TBitmap DecodeFull(const TJPEGImage& jpeg) {
    TBitmap bitmap;
    bitmap.SetSize(jpeg.Width(), jpeg.Height());
    jpeg.StretchDraw(bitmap, QRect(0, 0, jpeg.Width(), jpeg.Height()));
    return bitmap;
}

// The picture a JPEG stream decodes to at full size.
inline TBitmap DecodeBytes(const std::string& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return DecodeFull(jpeg);
}

// Roughly equal colours (JPEG is lossy).
inline bool Near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline bool HaveTools() {
    return std::system("{ command -v djpeg && command -v cjpeg && command -v pamscale && command -v ppmtoppm; }"
                       " >/dev/null 2>&1") == 0;
}

// Runs a shell pipeline (pipefail on); true when every stage succeeded.
inline bool RunPipeline(const std::string& pipeline) {
    const std::string command = "bash -c 'set -o pipefail; " + pipeline + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string PixelString(const QImage& image) {
    std::string s;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        s.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), static_cast<size_t>(rgb.width()) * 3);
    return s;
}

// Binary PPM (P6) of `image`, the tools' input format.
inline std::string Ppm(const QImage& image) {
    return "P6\n" + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n255\n" +
           PixelString(image);
}

}  // namespace testpictures
