#pragma once
// A PDF laid out as LibreOffice exports an Impress deck with its notes
// pages: the 16:9 slides first, then one portrait notes page for each, with
// a smaller picture of the slide at its top and the notes below it. Written
// by Qt's PDF writer, so the text is real text poppler reads.
#include <QFont>
#include <QPainter>
#include <string>
#include <vector>

#include "TestPdfs.h"

namespace officepdf {

struct Slide {
    QColor colour;
    std::string title;              // drawn on the slide (and on its picture)
    std::vector<std::string> notes;  // lines of the notes; empty lines leave a gap
};

inline const QSizeF kSlidePoints(794, 447);
inline const QSizeF kNotesPoints(595, 842);

inline void DrawSlide(QPainter& p, const Slide& slide) {
    p.fillRect(QRectF(QPointF(), kSlidePoints), slide.colour);
    p.setPen(Qt::black);
    p.setFont(QFont("Liberation Sans", 28));
    p.drawText(QPointF(60, 90), QString::fromStdString(slide.title));
}

inline void Write(const std::string& path, const std::vector<Slide>& slides) {
    std::vector<testpdfs::Page> pages;
    for (const Slide& slide : slides)
        pages.push_back({kSlidePoints, [slide](QPainter& p, QSizeF) { DrawSlide(p, slide); }});
    for (const Slide& slide : slides)
        pages.push_back({kNotesPoints, [slide](QPainter& p, QSizeF) {
                             p.save();
                             p.translate(100, 60);
                             p.scale(0.5, 0.5);
                             DrawSlide(p, slide);
                             p.restore();
                             p.setPen(Qt::black);
                             p.setFont(QFont("Liberation Sans", 12));
                             double y = 360;
                             for (const std::string& line : slide.notes) {
                                 if (!line.empty()) p.drawText(QPointF(60, y), QString::fromStdString(line));
                                 y += 16;
                             }
                         }});
    testpdfs::WritePdf(path, pages);
}

}  // namespace officepdf
