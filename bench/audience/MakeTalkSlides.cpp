// make-talk-slides DIR COUNT [--photo] [--quality Q]
//
// Writes Slide1.jpg .. SlideCOUNT.jpg into DIR, 1920x1080, as a
// presentation program exports a talk (JPEG quality Q, default 92):
// by default the talk slides of TalkSlides.h; with --photo, full-frame
// photographs (sensor noise, ten different ones) each with its number
// painted on, so every slide is a different picture and the presenter's
// live version of each is about 750 KB.
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TalkSlides.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: make-talk-slides DIR COUNT [--photo] [--quality Q]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    bool photo = false;
    int quality = 92;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--photo") photo = true;
        else if (arg == "--quality" && i + 1 < argc) quality = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "make-talk-slides: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::vector<QImage> photos;
    if (photo)
        for (int i = 0; i < 10; ++i) photos.push_back(PaintPhoto(i, kSlideWidth, kSlideHeight, kHeavyPhotoNoise));
    for (int n = 0; n < count; ++n) {
        QImage slide;
        if (photo) {
            slide = photos[n % photos.size()].copy();
            QPainter p(&slide);
            QFont font("DejaVu Sans");
            font.setPixelSize(64);
            font.setBold(true);
            p.setFont(font);
            p.fillRect(60, 60, 420, 110, QColor(0, 0, 0, 140));
            p.setPen(Qt::white);
            p.drawText(QRect(60, 60, 420, 110), Qt::AlignCenter, QString("%1 / %2").arg(n + 1).arg(count));
        } else {
            slide = PaintTalkSlide(n, count);
        }
        const QString path = QString::fromStdString(dir + "/Slide" + std::to_string(n + 1) + ".jpg");
        if (!slide.save(path, "JPEG", quality)) {
            std::fprintf(stderr, "make-talk-slides: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
