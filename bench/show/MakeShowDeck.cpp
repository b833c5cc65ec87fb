// make-show-deck OUT.pdf [PAGES]: a 16:9 deck (960 x 540 points, 300 pages
// by default) for timing steps on the projector. Each page is filled with its
// own colour (PageColours.h), so a single screen pixel in the middle tells
// which page is on show, and carries its number and a few lines of text
// around the middle, so it renders like a text slide.
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>

#include "PageColours.h"

namespace {

void DrawPage(QPainter& p, int n) {
    const Rgb c = PageColour(n);
    const QColor fill(c.r, c.g, c.b);
    p.fillRect(QRectF(0, 0, 960, 540), fill);
    const QColor ink = fill.lightness() > 110 ? QColor(10, 10, 10) : QColor(250, 250, 250);
    p.setPen(ink);
    p.setFont(QFont("Liberation Sans", 40, QFont::Bold));
    p.drawText(QRectF(40, 20, 880, 70), Qt::AlignVCenter, QString("Page %1").arg(n));
    p.setFont(QFont("Liberation Serif", 18));
    // Text above and below the middle band, which stays one colour.
    for (int line = 0; line < 3; ++line) {
        p.drawText(QRectF(50, 110 + line * 36, 860, 32), Qt::AlignVCenter,
                   QString("\u2022 Item %1.%2: what this page says, in a few words").arg(n).arg(line + 1));
        p.drawText(QRectF(50, 350 + line * 36, 860, 32), Qt::AlignVCenter,
                   QString("\u2022 Detail %1.%2: figures, names and dates").arg(n).arg(line + 1));
    }
    p.setFont(QFont("Liberation Sans", 12));
    p.drawText(QRectF(860, 505, 80, 20), Qt::AlignRight, QString::number(n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make-show-deck OUT.pdf [PAGES]\n");
        return 2;
    }
    const int pages = argc == 3 ? std::atoi(argv[2]) : 300;
    if (pages < 1 || pages > 4095) {
        std::fprintf(stderr, "make-show-deck: PAGES must be 1 to 4095\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(960, 540), QPageSize::Point, QString(), QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    for (int n = 1; n <= pages; ++n) {
        if (n > 1) writer.newPage();
        DrawPage(painter, n);
    }
    return 0;
}
