// make-bench-deck OUT.pdf: a 30-page 16:9 deck (960 x 540 points) as talks
// have them: a title, bullet text and, on most pages, a photograph (smooth
// shading with detail and sensor-like noise, so it compresses like one).
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

QImage Photo(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> jitter(-8, 8);
    const double phase = seed * 0.7;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v + phase);
            const double detail = std::sin(90.0 * u * v + 40.0 * u) * std::cos(70.0 * v - 20.0 * u * u + phase);
            const double base[3] = {180 * sky + 40 * detail + 20, 140 * (1 - v) + 50 * detail + 40,
                                    200 * v * sky + 30 * detail + 20};
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<uchar>(std::clamp(static_cast<int>(base[c]) + jitter(random), 0, 255));
        }
    }
    return image;
}

void DrawPage(QPainter& p, int n) {
    p.fillRect(QRectF(0, 0, 960, 540), QColor(250, 250, 246));
    p.fillRect(QRectF(0, 0, 960, 70), QColor(20, 50, 110));
    p.setPen(Qt::white);
    p.setFont(QFont("Liberation Sans", 30, QFont::Bold));
    p.drawText(QRectF(40, 0, 880, 70), Qt::AlignVCenter, QString("Quarterly review, part %1").arg(n));
    p.setPen(QColor(30, 30, 30));
    p.setFont(QFont("Liberation Serif", 20));
    const bool photo = n % 5 != 0;  // every fifth page is text only
    const qreal textWidth = photo ? 430 : 880;
    for (int line = 0; line < 8; ++line)
        p.drawText(QRectF(50, 100 + line * 50, textWidth, 45), Qt::AlignVCenter | Qt::TextWordWrap,
                   QString("\u2022 Point %1.%2: revenue, costs and what the numbers mean for next year").arg(n).arg(line + 1));
    if (photo) p.drawImage(QRectF(500, 100, 420, 400), Photo(1050, 1000, n));
    p.setFont(QFont("Liberation Sans", 12));
    p.drawText(QRectF(880, 510, 60, 20), Qt::AlignRight, QString::number(n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-bench-deck OUT.pdf\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(960, 540), QPageSize::Point, QString(), QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    for (int n = 1; n <= 30; ++n) {
        if (n > 1) writer.newPage();
        DrawPage(painter, n);
    }
    return 0;
}
