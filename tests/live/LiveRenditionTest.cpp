// The live viewer's rendition: size, colours, averaging and errors, through
// libjpeg.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Exceptions.h"
#include "Jpeg.h"
#include "JpegLayouts.h"
#include "LiveRendition.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeFull;
using testpictures::EncodeJpeg;
using testpictures::Near;

namespace {

QImage Decode(const std::string& jpeg) {
    TJPEGImage image;
    image.LoadFromBytes(jpeg);
    return DecodeFull(image).Image();
}

QImage Quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
    p.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 30));
    p.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 30, 200));
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(240, 240, 240));
    return image;
}

}  // namespace

TEST(LiveRenditionTest, FitsTheBoxKeepsTheAspectRatioAndColours) {
    struct Row {
        int width, height;
        PictureSize box, expected;
    };
    const Row rows[] = {
        {4000, 3000, {1920, 1080}, {1440, 1080}},
        {1080, 1920, {1920, 1080}, {608, 1080}},
        {1920, 1080, {1920, 1080}, {1920, 1080}},
        {640, 480, {1920, 1080}, {640, 480}},
        {2600, 40, {1920, 1080}, {1920, 30}},
        {800, 600, {400, 400}, {400, 300}},
    };
    for (const Row& row : rows) {
        const QImage out = Decode(RenditionOfJpegBytes(EncodeJpeg(Quadrants(row.width, row.height)), row.box));
        EXPECT_EQ(out.width(), row.expected.width) << row.width << "x" << row.height;
        EXPECT_EQ(out.height(), row.expected.height) << row.width << "x" << row.height;
        if (out.height() < 8) continue;
        const int w = out.width(), h = out.height();
        EXPECT_TRUE(Near(out.pixelColor(w / 4, h / 4), QColor(200, 30, 30))) << row.width;
        EXPECT_TRUE(Near(out.pixelColor(3 * w / 4, h / 4), QColor(30, 200, 30))) << row.width;
        EXPECT_TRUE(Near(out.pixelColor(w / 4, 3 * h / 4), QColor(30, 30, 200))) << row.width;
        EXPECT_TRUE(Near(out.pixelColor(3 * w / 4, 3 * h / 4), QColor(240, 240, 240))) << row.width;
    }
}

TEST(LiveRenditionTest, ReducingAveragesFineDetailInsteadOfPickingPixels) {
    // One-pixel black and white stripes, reduced about 2.1 times: every
    // output pixel covers both colours, so it is grey. Picking source
    // pixels would give black and white lines.
    QImage stripes(4000, 2000, QImage::Format_RGB888);
    for (int y = 0; y < stripes.height(); ++y) {
        uchar* row = stripes.scanLine(y);
        for (int x = 0; x < stripes.width(); ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = x % 2 ? 255 : 0;
    }
    const QImage out = Decode(RenditionOfJpegBytes(EncodeJpeg(stripes, 100), {1920, 1080}));
    ASSERT_EQ(out.size(), QSize(1920, 960));
    for (int x = 100; x < 1800; x += 97) {
        const int grey = qGray(out.pixel(x, 480));
        EXPECT_GT(grey, 90) << x;
        EXPECT_LT(grey, 170) << x;
    }
}

TEST(LiveRenditionTest, GreyscaleSlidesComeOutAsColourPictures) {
    if (!testpictures::HaveTools()) GTEST_SKIP() << "cjpeg and netpbm are not installed";
    TempDir dir;
    QImage grey(300, 200, QImage::Format_RGB888);
    grey.fill(QColor(90, 90, 90));
    dir.Write("grey.ppm", "");
    ASSERT_TRUE(grey.save(QString::fromStdString(dir.File("grey.ppm")), "PPM"));
    ASSERT_TRUE(testpictures::RunPipeline("cjpeg -grayscale " + dir.File("grey.ppm") + " > " + dir.File("grey.jpg")));
    const std::string rendition = RenditionOfJpegFile(dir.File("grey.jpg"), {1920, 1080});
    const QImage out = Decode(rendition);
    EXPECT_EQ(out.size(), QSize(300, 200));
    EXPECT_TRUE(Near(out.pixelColor(150, 100), QColor(90, 90, 90)));
    TJPEGImage check;
    check.LoadFromBytes(rendition);
    EXPECT_FALSE(check.Grayscale());
}

TEST(LiveRenditionTest, EveryColourSpaceComesOutInItsColours) {
    // Same size, and reduced through scaled decoding and averaging.
    struct Row {
        int width, height;
        PictureSize expected;
    };
    const Row rows[] = {{640, 320, {640, 320}}, {2400, 1200, {1920, 960}}};
    for (const Row& row : rows)
        for (const testpictures::JpegLayout layout : testpictures::kAllJpegLayouts) {
            const std::string what = std::string(testpictures::LayoutName(layout)) + " " +
                                     std::to_string(row.width) + "x" + std::to_string(row.height);
            const std::string slide = EncodeJpegAs(testpictures::ColourPatches(row.width, row.height), layout);
            QImage out;
            try {
                out = Decode(RenditionOfJpegBytes(slide, kDefaultLiveBox));
            } catch (const EJPEG& e) {
                ADD_FAILURE() << what << ": " << e.what();
                continue;
            }
            ASSERT_EQ(out.size(), QSize(row.expected.width, row.expected.height)) << what;
            for (int i = 0; i < static_cast<int>(testpictures::PatchColours().size()); ++i) {
                const QColor expected = testpictures::ColourIn(layout, testpictures::PatchColours()[i]);
                const QColor got = out.pixelColor(testpictures::PatchCentre(i, out.width(), out.height()));
                EXPECT_TRUE(Near(got, expected, 8)) << what << ", patch " << i << ": " << got.name().toStdString()
                                                    << " for " << expected.name().toStdString();
            }
        }
}

TEST(LiveRenditionTest, BrokenAndMissingSlidesRaise) {
    const std::string good = EncodeJpeg(Quadrants(64, 48));
    for (const std::string& bad : {std::string(), good.substr(0, 20), std::string("not a jpeg at all")}) {
        try {
            RenditionOfJpegBytes(bad, {1920, 1080});
            ADD_FAILURE() << "no error for " << bad.size() << " bytes";
        } catch (const EJPEG& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("JPEG error #")) << e.what();
        }
    }
    try {
        RenditionOfJpegFile("/nonexistent/Slide1.jpg", {1920, 1080});
        ADD_FAILURE() << "no error for a missing file";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file /nonexistent/Slide1.jpg");
    }
}
