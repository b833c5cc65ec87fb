#include "PresenterFixture.h"

#include <QPainter>
#include <QTimer>
#include <utility>

#include "Jpeg.h"
#include "Publish.h"
#include "TestPictures.h"

void FakeScreen::Open() {
    ++opens;
    if (whileOpening) std::exchange(whileOpening, nullptr)();
    if (refuseOpen) throw Exception("Cannot capture the screen: screen sharing was not allowed");
}

QImage FakeScreen::GrabPrimaryScreen() {
    ++grabs;
    if (ended) throw ScreenSharingEnded("Cannot capture the screen: screen sharing has ended");
    if (refuse) throw Exception("Cannot capture the screen: the display refused to give its picture");
    return picture;
}

void MakeSlide(const std::string& path, const QColor& color, int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    SaveBitmapAsJpeg(TBitmap(image), 90, path);
}

void MakeNoisySlide(const std::string& path, int n, int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    uint32_t seed = 2463534242u + static_cast<uint32_t>(n);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            row[x] = static_cast<uchar>(seed);
        }
    }
    QPainter(&image).fillRect(width * 3 / 10, height * 3 / 10, width * 4 / 10, height * 4 / 10, SlideColor(n));
    SaveBitmapAsJpeg(TBitmap(image), 90, path);
}

QColor CentreColor(const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    const TBitmap bitmap = DecodeFull(jpeg);
    return bitmap.Image().pixelColor(bitmap.Width() / 2, bitmap.Height() / 2);
}

QSize JpegSize(const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return QSize(jpeg.Width(), jpeg.Height());
}

QColor SlideColor(int n) { return QColor::fromHsv((n * 47) % 360, 200, 220); }

void PresenterTest::Open() {
    PresenterEnvironment env{dir.File("kelvane"), addresses, screen, {}, port, defaultPort};
    form = CreateForm<TForm1>(env);
    options = CreateForm<TForm2>(nullptr, *form);
    form->OptionsDialog = options;
}

void PresenterTest::Close() {
    FreeForm(options);
    FreeForm(form);
    options = nullptr;
    form = nullptr;
    // Let the server's closing notices run out.
    PumpFor(std::chrono::milliseconds(10));
}

void PresenterTest::CloseOptions(const std::string& refresh, const std::string& port, bool capture) {
    // The dialog is modal: change its fields and close it once it shows.
    QTimer::singleShot(0, [this, refresh, port, capture] {
        options->ComboBox1->SetText(refresh);
        options->ComboBox2->SetText(port);
        options->CheckBox1->SetChecked(capture);
        options->Close();
    });
}
