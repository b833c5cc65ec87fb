#include "BenchSlides.h"

#include <QLinearGradient>
#include <QRandomGenerator>
#include <cstdlib>

#include "JpegShim.h"

namespace {

const char* kWords[] = {"render", "slide",  "viewer", "network", "picture", "browser", "update", "version",
                        "latency", "server", "quality", "content", "display", "session", "remote", "camera"};

QString Sentence(int seed, int words) {
    QString text;
    for (int i = 0; i < words; ++i) text += QString(i ? " " : "") + kWords[(seed * 7 + i * 3) % 16];
    return text;
}

QFont Font(const char* family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void Title(QPainter& p, const QString& text, const QColor& ink, int pixels = 64) {
    p.setFont(Font("Liberation Sans", pixels, true));
    p.setPen(ink);
    p.drawText(120, 180, text);
}

void Bullets(QPainter& p, int seed, int count, int pixels, const QColor& ink, int top = 300) {
    p.setFont(Font("Liberation Sans", pixels));
    p.setPen(ink);
    for (int i = 0; i < count; ++i) p.drawText(160, top + i * pixels * 2, QString::fromUtf8("\u2022 ") + Sentence(seed + i, 6));
}

QImage Blank(const QColor& paper) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(paper);
    return image;
}

class Rows : public JpegRowSource {
public:
    explicit Rows(const QImage& image) : image_(image.convertToFormat(QImage::Format_RGB888)) {}
    const uint8_t* Row(int y) noexcept override { return image_.constScanLine(y); }

private:
    QImage image_;
};

}  // namespace

std::vector<BenchSlide> BenchSlides() {
    std::vector<BenchSlide> slides;
    {
        QImage image = Blank(Qt::white);
        QPainter p(&image);
        p.setFont(Font("Liberation Sans", 96, true));
        p.setPen(QColor(0x20, 0x30, 0x60));
        p.drawText(QRect(0, 380, 1920, 140), Qt::AlignCenter, "Serving slides to every browser");
        p.setFont(Font("Liberation Sans", 40));
        p.drawText(QRect(0, 560, 1920, 80), Qt::AlignCenter, "A talk in twenty minutes, December 2026");
        slides.push_back({"title", image});
    }
    {
        QImage image = Blank(Qt::white);
        QPainter p(&image);
        Title(p, "What the viewer gets", Qt::black);
        Bullets(p, 1, 6, 36, QColor(0x20, 0x20, 0x20));
        slides.push_back({"bullets", image});
    }
    {
        QImage image = Blank(QColor(0xf6, 0xf6, 0xf6));
        QPainter p(&image);
        Title(p, "The worker loop", Qt::black);
        p.setFont(Font("Liberation Mono", 30));
        const char* code[] = {"for (;;) {", "    Job job = Next();", "    if (job.stop) {", "        break;",
                              "    }", "    Text text = Read(job);", "    Send(job.version, text);", "}",
                              "", "// newest job first", "Submit(job);", "Cancel(version);"};
        for (int i = 0; i < 12; ++i) p.drawText(160, 300 + i * 50, code[i]);
        slides.push_back({"code", image});
    }
    {
        QImage image = Blank(Qt::white);
        QPainter p(&image);
        p.setFont(Font("Liberation Serif", 26));
        p.setPen(Qt::black);
        for (int i = 0; i < 24; ++i) p.drawText(100, 80 + i * 40, Sentence(i, 14) + ".");
        slides.push_back({"dense", image});
    }
    {
        QImage image = Blank(QColor(0x12, 0x24, 0x4a));
        QPainter p(&image);
        Title(p, "Light on dark", Qt::white);
        Bullets(p, 9, 5, 40, QColor(0xe0, 0xe8, 0xff));
        slides.push_back({"dark", image});
    }
    {
        // A photograph-like picture (gradient and speckles) with a caption:
        // a shared screen or a picture slide.
        QImage image = Blank(Qt::black);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 1920, 1080);
        sky.setColorAt(0, QColor(0x40, 0x80, 0xc0));
        sky.setColorAt(1, QColor(0x20, 0x60, 0x30));
        p.fillRect(image.rect(), sky);
        QRandomGenerator random(7);
        for (int i = 0; i < 4000; ++i) {
            p.fillRect(random.bounded(1920), random.bounded(1080), 2 + random.bounded(12), 2 + random.bounded(12),
                       QColor::fromRgb(random.generate() | 0xff000000));
        }
        p.fillRect(0, 940, 1920, 140, QColor(0, 0, 0, 160));
        p.setFont(Font("Liberation Sans", 44));
        p.setPen(Qt::white);
        p.drawText(120, 1025, "The harbour at dawn, seen from the old lighthouse");
        slides.push_back({"photo", image});
    }
    return slides;
}

void PaintDeckPage(QPainter& p, QSize size, int index) {
    p.save();
    p.scale(size.width() / 1920.0, size.height() / 1080.0);
    Title(p, "Section " + QString::number(index + 1) + ": " + Sentence(index, 3), Qt::black, 60);
    if (index % 3 == 2) {
        p.setFont(Font("Liberation Mono", 28));
        p.setPen(Qt::black);
        for (int i = 0; i < 10; ++i)
            p.drawText(160, 300 + i * 48, QString(i % 3 ? "    " : "") + "call_" + QString(kWords[(index + i) % 16]) + "(" + QString::number(i) + ");");
    } else {
        Bullets(p, index, 7, 34, QColor(0x20, 0x20, 0x20));
    }
    p.setFont(Font("Liberation Sans", 22));
    p.drawText(1700, 1040, QString::number(index + 1));
    p.restore();
}

std::string BenchJpeg(const QImage& image) {
    Rows rows(image);
    JpegBuffer buffer;
    if (JpegEncodeRgb(image.width(), image.height(), 90, rows, &buffer) != 0) return {};
    std::string bytes(reinterpret_cast<const char*>(buffer.data), buffer.size);
    std::free(buffer.data);
    return bytes;
}
