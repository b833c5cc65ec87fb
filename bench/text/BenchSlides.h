#pragma once
// Typical 1920x1080 slides, painted with the Liberation fonts: what a talk
// shows and the text reader has to read.
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

struct BenchSlide {
    std::string name;
    QImage image;
};

// title, bullets, code, dense, dark, photo.
std::vector<BenchSlide> BenchSlides();
// Paints slide `index` of a deck (varied from page to page) on `painter`,
// whose device is `size` large.
void PaintDeckPage(QPainter& painter, QSize size, int index);
// The picture as the live picture is encoded (libjpeg, quality 90).
std::string BenchJpeg(const QImage& image);
