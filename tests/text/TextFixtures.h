#pragma once
// Fixtures of the text tests: small PDF documents written by hand, with the
// text, links, rotation and crop box a case needs, and slides painted with
// Qt and encoded as the live picture is.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QRandomGenerator>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JpegShim.h"

namespace fixture {

struct PdfLink {
    double x0, y0, x1, y1;  // its rectangle in points from the page's lower left
    std::string uri;
};

struct PdfPage {
    std::string content;  // the page's content stream: /F1 is Helvetica, /F2 Courier
    double width = 720, height = 405;
    int rotate = 0;
    std::string cropBox;  // "x0 y0 x1 y1", or the media box when empty
    std::vector<PdfLink> links;
};

// The document's bytes, every object written in order with its offset in the
// cross-reference table.
inline std::string Pdf(const std::vector<PdfPage>& pages) {
    std::vector<std::string> objects;  // object n + 1
    const auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return std::to_string(objects.size()) + " 0 R";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("");  // the page tree, once its pages are known
    const std::string fonts = "<< /Font << /F1 " + add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") +
                              " /F2 " + add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>") + " >> >>";
    std::string kids;
    for (const PdfPage& page : pages) {
        const std::string content =
            add("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content + "\nendstream");
        std::string annots;
        for (const PdfLink& link : page.links) {
            char rect[128];
            std::snprintf(rect, sizeof rect, "[%g %g %g %g]", link.x0, link.y0, link.x1, link.y1);
            annots += add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect " + std::string(rect) +
                          " /A << /S /URI /URI (" + link.uri + ") >> >>") +
                      " ";
        }
        char box[96];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", page.width, page.height);
        std::string body = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Resources " + fonts +
                           " /Contents " + content + " /Rotate " + std::to_string(page.rotate);
        if (!page.cropBox.empty()) body += " /CropBox [" + page.cropBox + "]";
        if (!annots.empty()) body += " /Annots [" + annots + "]";
        kids += add(body + " >>") + " ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class ImageRows : public JpegRowSource {
public:
    explicit ImageRows(const QImage& image) : image_(image.convertToFormat(QImage::Format_RGB888)) {}
    const uint8_t* Row(int y) noexcept override { return image_.constScanLine(y); }

private:
    QImage image_;
};

// The picture as the live picture is encoded: libjpeg, quality 90, 4:2:0.
inline std::string Jpeg(const QImage& image) {
    ImageRows rows(image);
    JpegBuffer buffer;
    if (JpegEncodeRgb(image.width(), image.height(), 90, rows, &buffer) != 0) return {};
    std::string bytes(reinterpret_cast<const char*>(buffer.data), buffer.size);
    std::free(buffer.data);
    return bytes;
}

struct Slide {
    QString family;  // Liberation Sans, Serif or Mono
    int pixels;      // the font's size
    QColor ink, paper;
    std::vector<QString> lines;  // drawn from the top left, a line and a half apart
    int left = 120, top = 140;
    bool bold = false, italic = false;
    int titlePixels = 0;  // when not 0, the first line is a bold Liberation Sans title this large
    QRect photo = {};     // when not empty, a photograph-like area: a gradient with speckles
    QColor band = {};     // when valid, a band of this colour behind the lines, across the slide
};

// A gradient with thousands of small coloured speckles: shapes a reader of
// ink may take for letters.
inline void PaintPhoto(QPainter& p, const QRect& area) {
    QLinearGradient sky(area.topLeft(), area.bottomRight());
    sky.setColorAt(0, QColor(0x40, 0x80, 0xc0));
    sky.setColorAt(1, QColor(0x20, 0x60, 0x30));
    p.fillRect(area, sky);
    QRandomGenerator random(7);
    for (int i = 0; i < area.width() * area.height() / 518; ++i) {
        p.fillRect(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height()),
                   2 + random.bounded(12), 2 + random.bounded(12), QColor::fromRgb(random.generate() | 0xff000000));
    }
}

// The font line `i` of `slide` is drawn in.
inline QFont LineFont(const Slide& slide, size_t i) {
    const bool title = i == 0 && slide.titlePixels > 0;
    QFont font(title ? QString("Liberation Sans") : slide.family);
    font.setPixelSize(title ? slide.titlePixels : slide.pixels);
    font.setBold(title || slide.bold);
    font.setItalic(!title && slide.italic);
    return font;
}

// A 1920x1080 slide of `slide`'s lines; `baselines` receives each line's
// baseline origin.
inline QImage Paint(const Slide& slide, std::vector<QPoint>* baselines = nullptr) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(slide.paper);
    QPainter p(&image);
    if (!slide.photo.isEmpty()) PaintPhoto(p, slide.photo);
    if (slide.band.isValid()) {
        int height = slide.pixels;
        for (size_t i = 0; i < slide.lines.size(); ++i) height += LineFont(slide, i).pixelSize() * 3 / 2;
        p.fillRect(0, slide.top - slide.pixels / 2, 1920, height, slide.band);
    }
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(slide.ink);
    int y = slide.top;
    for (size_t i = 0; i < slide.lines.size(); ++i) {
        const QFont font = LineFont(slide, i);
        y += font.pixelSize();
        p.setFont(font);
        if (!slide.lines[i].isEmpty()) p.drawText(slide.left, y, slide.lines[i]);
        if (baselines) baselines->push_back(QPoint(slide.left, y));
        y += font.pixelSize() / 2;
    }
    return image;
}

}  // namespace fixture
