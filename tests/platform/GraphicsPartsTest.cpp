#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <string>

#include "Canvas.h"
#include "ImageList.h"
#include "Picture.h"
#include "TestSupport.h"

namespace {

TBitmap Solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(c);
    return TBitmap(image);
}

TEST(Canvas, FillRectAndDrawOnABitmap) {
    TBitmap target = Solid(8, 8, Qt::white);
    {
        TCanvas canvas(target);
        canvas.Brush().Color = RGB(1, 2, 3);
        canvas.FillRect(Rect(2, 2, 4, 5));
        canvas.FillRect(Rect(5, 5, 5, 8));  // empty: nothing
        canvas.Draw(6, 6, Solid(4, 4, Qt::red));  // clipped by the bitmap's edge
        canvas.StretchDraw(Rect(0, 6, 2, 8), Solid(1, 1, Qt::blue));
    }
    const QImage& im = target.Image();
    EXPECT_EQ(im.pixelColor(2, 2), QColor(1, 2, 3));
    EXPECT_EQ(im.pixelColor(3, 4), QColor(1, 2, 3));
    EXPECT_EQ(im.pixelColor(4, 4), QColor(Qt::white));
    EXPECT_EQ(im.pixelColor(3, 5), QColor(Qt::white));
    EXPECT_EQ(im.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(im.pixelColor(7, 7), QColor(Qt::red));
    EXPECT_EQ(im.pixelColor(1, 7), QColor(Qt::blue));
    TCanvas idle;
    EXPECT_THROW(idle.FillRect(Rect(0, 0, 1, 1)), Exception);
}

TEST(Colors, SystemCodesMapToThePaletteAndOthersLoseTheirHighByte) {
    EXPECT_EQ(ColorToRGB(clNavy), 0x800000u);
    EXPECT_EQ(ColorToRGB(0x01C0C0C0u), 0xC0C0C0u);
    EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
    EXPECT_EQ(ToQColor(clBtnHighlight), QGuiApplication::palette().color(QPalette::Light));
    EXPECT_EQ(FromQColor(QColor(1, 2, 3)), RGB(1, 2, 3));
}

TEST(ImageList, GetBitmapRendersOneImageAtTheListsSize) {
    TImageList list(nullptr, 4, 3);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add(Solid(4, 3, Qt::red)), 0);
    // A strip three images wide adds three images.
    QImage strip(12, 3, QImage::Format_RGB888);
    strip.fill(Qt::green);
    for (int y = 0; y < 3; ++y)
        for (int x = 4; x < 8; ++x) strip.setPixelColor(x, y, Qt::blue);
    EXPECT_EQ(list.Add(TBitmap(strip)), 1);
    EXPECT_EQ(list.Count(), 4);
    TBitmap frame = Solid(1, 1, Qt::black);
    list.GetBitmap(2, frame);
    EXPECT_EQ(frame.Width(), 4);
    EXPECT_EQ(frame.Height(), 3);
    EXPECT_EQ(frame.Image().pixelColor(3, 2), QColor(Qt::blue));
    list.GetBitmap(0, frame);
    EXPECT_EQ(frame.Image().pixelColor(0, 0), QColor(Qt::red));
    list.Delete(0);
    EXPECT_EQ(list.Count(), 3);
    list.GetBitmap(9, frame);  // out of range: blank
    EXPECT_EQ(frame.Image().pixelColor(1, 1), QColor(Qt::white));
}

TEST(ImageList, MaskedPixelsTakeTheBackgroundColour) {
    TImageList list(nullptr, 2, 1);
    QImage image(2, 1, QImage::Format_RGB888);
    image.setPixelColor(0, 0, QColor(255, 0, 255));
    image.setPixelColor(1, 0, QColor(0, 0, 255));
    list.AddMasked(TBitmap(image), RGB(255, 0, 255));
    list.SetBkColor(clSilver);
    list.SetBlendColor(clSilver);
    EXPECT_EQ(list.BlendColor(), clSilver);
    TBitmap frame;
    list.GetBitmap(0, frame);
    EXPECT_EQ(frame.Image().pixelColor(0, 0), QColor(192, 192, 192));
    EXPECT_EQ(frame.Image().pixelColor(1, 0), QColor(0, 0, 255));
    list.SetBkColor(clNone);
    list.GetBitmap(0, frame);
    EXPECT_EQ(frame.Image().pixelColor(0, 0), QColor(Qt::white));
}

TEST(Picture, LoadPicksTheDecoderByExtension) {
    TempDir dir;
    QImage bmp(3, 2, QImage::Format_RGB888);
    bmp.fill(QColor(10, 20, 30));
    ASSERT_TRUE(bmp.save(QString::fromStdString(dir.File("a.BMP")), "BMP"));
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.LoadFromFile(dir.File("a.BMP"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Bitmap().Image().pixelColor(2, 1), QColor(10, 20, 30));

    const struct {
        std::string path;
        std::string message;
    } failures[] = {
        {dir.File("Slide3"), "Unknown picture file extension ()"},
        {dir.File("my.talk/Slide3"), "Unknown picture file extension ()"},
        {dir.File("x.gif"), "Unknown picture file extension (.gif)"},
        {dir.File("none.bmp"), "Cannot open file " + dir.File("none.bmp")},
    };
    for (const auto& f : failures) {
        try {
            picture.LoadFromFile(f.path);
            ADD_FAILURE() << "no error for " << f.path;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), f.message);
        }
    }
    EXPECT_EQ(picture.Width(), 3);  // kept what it held

    std::string asked;
    TPicture::RegisterFileFormat(".JPG", [&](const std::string& path) {
        asked = path;
        return std::make_shared<TBitmap>(Solid(5, 4, Qt::red));
    });
    picture.LoadFromFile(dir.File("Slide1.jpg"));
    TPicture::UnregisterFileFormat(".jpg");
    EXPECT_EQ(asked, dir.File("Slide1.jpg"));
    EXPECT_EQ(picture.Width(), 5);
}

TEST(Picture, AssignSharesUntilOneChanges) {
    TPicture a;
    a.Bitmap() = Solid(2, 2, Qt::red);
    TPicture b;
    b.Assign(a);
    EXPECT_EQ(b.Graphic(), a.Graphic());
    b.Bitmap().Image().setPixelColor(0, 0, Qt::blue);
    EXPECT_EQ(a.Bitmap().Image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(b.Bitmap().Image().pixelColor(0, 0), QColor(Qt::blue));
    b.SetGraphic(nullptr);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Graphic(), nullptr);
}

}  // namespace
