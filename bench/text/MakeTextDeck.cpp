// Writes a many-page 16:9 PDF of text slides (titles, bullets, code) with
// Qt's PDF writer, for the text-per-page benchmark.
// Usage: make-text-deck OUT.pdf [pages]
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>

#include "BenchSlides.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: make-text-deck OUT.pdf [pages]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int pages = argc > 2 ? std::atoi(argv[2]) : 100;
    QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
    writer.setPageSize(QPageSize(QSizeF(254, 142.875), QPageSize::Millimeter));  // 16:9, 10 inches wide
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(192);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        PaintDeckPage(painter, QSize(1920, 1080), i);
    }
    return painter.end() ? 0 : 1;
}
