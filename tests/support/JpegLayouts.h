#pragma once
// JPEG streams in every colour layout a slide file can have, written by
// libjpeg itself: grey, RGB, YCbCr, CMYK (plain, and inverted as Adobe's
// programs write it) and YCCK. A colour test draws the same RGB picture in
// each layout and expects it back.
#include <jpeglib.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testpictures {

enum class JpegLayout {
    Grey,       // one component; the picture's luma
    Rgb,        // RGB stored as such (Adobe marker, no transform)
    YCbCr,      // JFIF, libjpeg's default
    Cmyk,       // CMYK ink amounts as they are, no Adobe marker
    AdobeCmyk,  // CMYK inverted (255 is no ink), Adobe marker
    AdobeYcck,  // inverted CMYK stored as YCCK, Adobe marker
};

inline const char* LayoutName(JpegLayout layout) {
    switch (layout) {
    case JpegLayout::Grey: return "grey";
    case JpegLayout::Rgb: return "RGB";
    case JpegLayout::YCbCr: return "YCbCr";
    case JpegLayout::Cmyk: return "CMYK";
    case JpegLayout::AdobeCmyk: return "Adobe CMYK";
    case JpegLayout::AdobeYcck: return "Adobe YCCK";
    }
    return "?";
}

inline constexpr JpegLayout kAllJpegLayouts[] = {JpegLayout::Grey, JpegLayout::Rgb,       JpegLayout::YCbCr,
                                                 JpegLayout::Cmyk, JpegLayout::AdobeCmyk, JpegLayout::AdobeYcck};

// libjpeg's luma (the JFIF weights), which a grey stream holds.
inline int Luma(const QColor& c) {
    return (19595 * c.red() + 38470 * c.green() + 7471 * c.blue() + 32768) >> 16;
}

// The colour a picture pixel of colour `c` has once written in `layout`.
inline QColor ColourIn(JpegLayout layout, const QColor& c) {
    if (layout != JpegLayout::Grey) return c;
    const int y = Luma(c);
    return QColor(y, y, y);
}

// Ink amounts (255: full ink) of an RGB colour: black as much as the
// darkest channel asks, the rest from cyan, magenta and yellow.
inline void InkOf(QRgb rgb, uint8_t ink[4]) {
    const int r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    const int top = std::max({r, g, b});
    ink[3] = static_cast<uint8_t>(255 - top);
    ink[0] = ink[1] = ink[2] = 0;
    if (top == 0) return;
    ink[0] = static_cast<uint8_t>(((top - r) * 255 + top / 2) / top);
    ink[1] = static_cast<uint8_t>(((top - g) * 255 + top / 2) / top);
    ink[2] = static_cast<uint8_t>(((top - b) * 255 + top / 2) / top);
}

// `image` encoded by libjpeg in `layout` (4:2:0 where the layout
// subsamples, libjpeg's defaults otherwise). A libjpeg error aborts: the
// arguments tests pass never cause one.
inline std::string EncodeJpegAs(const QImage& image, JpegLayout layout, int quality = 95) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const bool cmyk = layout == JpegLayout::Cmyk || layout == JpegLayout::AdobeCmyk || layout == JpegLayout::AdobeYcck;
    const bool inverted = layout == JpegLayout::AdobeCmyk || layout == JpegLayout::AdobeYcck;
    const int components = cmyk ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(rgb.width()) * components);

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr c) {
        (*c->err->output_message)(c);
        std::abort();
    };
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = components;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    switch (layout) {
    case JpegLayout::Grey: jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE); break;
    case JpegLayout::Rgb: jpeg_set_colorspace(&cinfo, JCS_RGB); break;
    case JpegLayout::YCbCr: break;
    case JpegLayout::Cmyk:
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        cinfo.write_Adobe_marker = FALSE;
        break;
    case JpegLayout::AdobeCmyk: jpeg_set_colorspace(&cinfo, JCS_CMYK); break;
    case JpegLayout::AdobeYcck: jpeg_set_colorspace(&cinfo, JCS_YCCK); break;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar* src = rgb.constScanLine(static_cast<int>(cinfo.next_scanline));
        for (int x = 0; x < rgb.width(); ++x) {
            if (!cmyk) {
                std::copy(src + 3 * x, src + 3 * x + 3, row.data() + 3 * x);
                continue;
            }
            uint8_t* ink = row.data() + 4 * x;
            InkOf(qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]), ink);
            if (inverted)
                for (int c = 0; c < 4; ++c) ink[c] = static_cast<uint8_t>(255 - ink[c]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Colour patches in a 4 x 2 grid: primaries, white, black, a mid grey
// (black ink only) and a dark mixed colour (all four inks).
inline const std::vector<QColor>& PatchColours() {
    static const std::vector<QColor> colours = {
        QColor(210, 30, 30),   QColor(30, 190, 40), QColor(30, 40, 200),   QColor(250, 250, 250),
        QColor(0, 0, 0),       QColor(128, 128, 128), QColor(120, 60, 20), QColor(40, 200, 220),
    };
    return colours;
}

inline QImage ColourPatches(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    for (int i = 0; i < 8; ++i) {
        const int x0 = (i % 4) * width / 4, x1 = (i % 4 + 1) * width / 4;
        const int y0 = (i / 4) * height / 2, y1 = (i / 4 + 1) * height / 2;
        p.fillRect(x0, y0, x1 - x0, y1 - y0, PatchColours()[i]);
    }
    return image;
}

// The centre of patch i in a width x height picture of ColourPatches.
inline QPoint PatchCentre(int i, int width, int height) {
    return QPoint((2 * (i % 4) + 1) * width / 8, (2 * (i / 4) + 1) * height / 4);
}

}  // namespace testpictures
