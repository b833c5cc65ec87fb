// The live renditions' reduction (JpegFitRecode): how close it comes to a
// tent filter done in double precision from the full-size picture, whether
// it moves the picture, and whether small print keeps its strokes.
#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <cstring>
#include <random>

#include "Jpeg.h"
#include "JpegShim.h"
#include "TentReference.h"
#include "TestPictures.h"

using namespace testpictures;
using tentreference::Psnr;

namespace {

// The live viewer's recode into a box at `quality`, 4:4:4 as the live
// viewer sends it; an empty picture on an error.
QImage Fitted(const std::string& bytes, int boxW, int boxH, int quality) {
    JpegFitOptions options;
    options.boxWidth = boxW;
    options.boxHeight = boxH;
    options.quality = quality;
    options.fullChroma = true;
    JpegBuffer out;
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (JpegFitRecode(data, bytes.size(), options, &out, &width, &height) != 0) return {};
    const std::string encoded(reinterpret_cast<const char*>(out.data), out.size);
    std::free(out.data);
    return DecodeBytes(encoded).Image().convertToFormat(QImage::Format_RGB888);
}

// What the reduction should give: the source as it decodes at full size,
// reduced by the reference tent to `size`.
tentreference::Picture ReferenceOf(const std::string& bytes, QSize size) {
    return tentreference::Reduced(tentreference::FromImage(DecodeBytes(bytes).Image()), size.width(), size.height());
}

// The picture `bytes` decodes to at n/8 of its size (libjpeg's scaled decoding).
QImage DecodedAt(const std::string& bytes, int n) {
    struct Rows : JpegRowSink {
        QImage image;
        int next = 0;
        int NextRow() noexcept override { return next; }
        void Row(const uint8_t* samples, int, uint8_t* const*) noexcept override {
            std::memcpy(image.scanLine(next++), samples, static_cast<size_t>(image.width()) * 3);
        }
    } rows;
    JpegHeaderInfo info;
    JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info);
    rows.image = QImage((info.width * n + 7) / 8, (info.height * n + 7) / 8, QImage::Format_RGB888);
    JpegDecodeOptions options;
    options.scaleNum = n;
    JpegDecodeRows(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, rows);
    return rows.image;
}

// Soft shading under fine grain, like a photograph.
QImage Photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grain(-20, 20);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            const int base[3] = {static_cast<int>(120 + 90 * std::sin(7 * u + 3 * v)),
                                 static_cast<int>(110 + 80 * std::cos(5 * v - 4 * u)),
                                 static_cast<int>(100 + 60 * std::sin(11 * u * v))};
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<uchar>(std::clamp(base[c] + grain(random), 0, 255));
        }
    }
    return image;
}

// Lines of small print (10-16 px, black, grey and coloured) on white, as
// on a slide's references; the lines end above kTextBottom.
constexpr int kTextBottom = 300;
QImage SmallPrint(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    const struct {
        int px;
        QColor colour;
    } lines[] = {{10, Qt::black}, {12, QColor(0x22, 0x22, 0x2a)}, {12, QColor(0xd9, 0x5a, 0x2b)},
                 {14, QColor(0x1f, 0x5f, 0xbf)}, {14, QColor(0x6b, 0x6f, 0x7a)}, {16, Qt::black}};
    int y = 30;
    for (const auto& line : lines) {
        QFont font("DejaVu Sans");
        font.setPixelSize(line.px);
        p.setFont(font);
        p.setPen(line.colour);
        p.drawText(20, y, "[12] Sample, J. Example: minimum illegible kerning, 2019, pp. 41-67; ©ffi");
        y += 2 * line.px + 20;
    }
    return image;
}

double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
double Luma(const double* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// How far `got` lies moved against `want` over `rect`, in pixels: the shift
// d that best explains the difference got - want as -d . gradient(want)
// (one Lucas-Kanade step over the luma; exact for small shifts of smooth
// edges, an underestimate for larger ones).
QPointF Displacement(const QImage& got, const tentreference::Picture& want, QRect rect) {
    double xx = 0, xy = 0, yy = 0, ex = 0, ey = 0;
    for (int y = std::max(rect.top(), 1); y <= std::min(rect.bottom(), want.height - 2); ++y)
        for (int x = std::max(rect.left(), 1); x <= std::min(rect.right(), want.width - 2); ++x) {
            const double gx = (Luma(want.Row(y) + 3 * (x + 1)) - Luma(want.Row(y) + 3 * (x - 1))) / 2;
            const double gy = (Luma(want.Row(y + 1) + 3 * x) - Luma(want.Row(y - 1) + 3 * x)) / 2;
            const double e = Luma(got.constScanLine(y) + 3 * x) - Luma(want.Row(y) + 3 * x);
            xx += gx * gx;
            xy += gx * gy;
            yy += gy * gy;
            ex += gx * e;
            ey += gy * e;
        }
    const double det = xx * yy - xy * xy;
    return {-(yy * ex - xy * ey) / det, -(xx * ey - xy * ex) / det};
}

}  // namespace

TEST(JpegReduction, DecodeScale) {
    // Exact eighths are libjpeg's scaling alone; otherwise 1/8, 2/8 or 4/8
    // only where they leave `margin` decoded pixels per target pixel (sizes
    // rounded up as libjpeg does), else full size.
    const struct {
        int w, h, tw, th, margin, scale;
    } cases[] = {
        {1920, 1080, 1280, 720, 2, 8},  {1920, 1080, 800, 450, 2, 8},  {1920, 1080, 960, 540, 2, 4},
        {2560, 1440, 1920, 1080, 2, 6}, {1920, 1080, 1680, 945, 2, 7}, {1920, 1080, 320, 180, 2, 4},
        {1920, 1080, 480, 270, 2, 2},   {4000, 3000, 1440, 1080, 2, 8}, {4000, 3000, 1440, 1080, 1, 4},
        {960, 540, 75, 42, 2, 2},       {40, 24, 1, 1, 2, 1},          {1001, 777, 100, 78, 2, 2},
        {1001, 777, 126, 98, 1, 1},     {1920, 1080, 1920, 1079, 2, 8}, {1921, 1080, 1920, 1080, 2, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JpegFitDecodeScale(c.w, c.h, c.tw, c.th, c.margin), c.scale)
            << c.w << "x" << c.h << " to " << c.tw << "x" << c.th << " margin " << c.margin;
}

TEST(JpegReduction, FollowsTheTentReferenceOnEveryScale) {
    // Reductions from the full-size decode and through scaled decoding
    // (4/8, 2/8 and 1/8 here), odd sizes, one pixel, and a reduction by a
    // hair. At quality 100 what is left is the filter's own error: 48-51 dB
    // from the full-size decode; through scaled decoding, which cuts this
    // pattern's fine detail block by block, 38-49 dB. (Whole-pixel
    // averaging: 15-37 dB, but for the single pixel.)
    constexpr double kFull = 45, kScaled = 36;
    const QImage pattern = Pattern(960, 540), photo = Photo(960, 540);
    const struct {
        const char* what;
        QImage picture;
        int boxW, boxH;
        QSize expected;
        double least;  // dB
    } cases[] = {
        {"pattern to 2/3", pattern, 640, 640, {640, 360}, kFull},
        {"pattern to 1/2.4", pattern, 400, 400, {400, 225}, kFull},
        {"photo to 2/3", photo, 640, 640, {640, 360}, kFull},
        {"photo to 1/2.4", photo, 400, 400, {400, 225}, kFull},
        {"photo to 3/10", Photo(1000, 750), 300, 300, {300, 225}, kFull},
        {"pattern to 1/4.8", pattern, 200, 200, {200, 113}, kScaled},
        {"pattern to 1/12.8", pattern, 75, 75, {75, 42}, kScaled},
        {"odd sizes", Pattern(61, 45), 23, 23, {23, 17}, kFull},
        {"by a hair", Pattern(961, 120), 960, 540, {960, 120}, kFull},
        {"one pixel", Pattern(40, 24), 1, 1, {1, 1}, kScaled},
    };
    for (const auto& c : cases) {
        const std::string bytes = EncodeJpeg(c.picture, 95);
        const QImage got = Fitted(bytes, c.boxW, c.boxH, 100);
        ASSERT_EQ(got.size(), c.expected) << c.what;
        EXPECT_GT(Psnr(got, ReferenceOf(bytes, c.expected)), c.least) << c.what;
    }
}

TEST(JpegReduction, ExactEighthsAreLibjpegsOwnScaling) {
    // A target exactly n/8 of the picture both ways is libjpeg's scaled
    // decode as it is (sharper than the tent, and the fastest): at quality
    // 100 the rendition is that decode but for the encoder's rounding.
    const std::string bytes = EncodeJpeg(Pattern(960, 544), 95);
    for (const int n : {1, 2, 4, 6, 7}) {
        const QImage want = DecodedAt(bytes, n);
        const QImage got = Fitted(bytes, want.width(), want.height(), 100);
        ASSERT_EQ(got.size(), want.size()) << n;
        EXPECT_GT(Psnr(got, tentreference::FromImage(want)), 45.0) << n;
    }
    // One pixel off that size is the tent's.
    const QImage got = Fitted(bytes, 479, 479, 100);
    ASSERT_EQ(got.size(), QSize(479, 271));
    EXPECT_GT(Psnr(got, ReferenceOf(bytes, got.size())), 40.0);
}

TEST(JpegReduction, FlatColourStaysItsColourAtEveryRatio) {
    // The weights of every target pixel sum to one exactly, whatever the
    // ratio, near the edges too: no pixel comes out brighter or darker.
    const QColor colour(201, 99, 47);
    QImage flat(1001, 777, QImage::Format_RGB888);
    flat.fill(colour);
    const std::string bytes = EncodeJpeg(flat, 100);
    const QColor decoded = DecodeBytes(bytes).Image().pixelColor(500, 400);
    for (const int box : {1000, 999, 640, 501, 333, 100, 61, 16, 3}) {
        const QImage got = Fitted(bytes, box, box, 100);
        ASSERT_FALSE(got.isNull()) << box;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                ASSERT_TRUE(Near(got.pixelColor(x, y), decoded, 1)) << box << " at " << x << "," << y;
    }
}

TEST(JpegReduction, SmallPrintKeepsItsStrokesWhereTheyWere) {
    // Reduced as the phones' renditions are (1.5 and 2.4 times, quality 85,
    // 4:4:4) from a slide as a presentation program saves it (4:2:0,
    // quality 92): the text area must stay close to the reference, not
    // thickening and thinning strokes along a line, and its ink must not
    // move (whole-pixel averaging moved it half a source pixel right and down).
    const std::string bytes = EncodeJpeg(SmallPrint(960, 320), 92);
    for (const int width : {640, 400}) {
        const QImage got = Fitted(bytes, width, width, 85);
        const QSize size(width, width / 3);
        ASSERT_EQ(got.size(), size) << width;
        const tentreference::Picture want = ReferenceOf(bytes, size);
        const QRect text(0, 0, width, kTextBottom * width / 960);
        // Whole-pixel averaging: 24.5 and 25.8 dB, moved 0.5-0.6 pixels both ways.
        EXPECT_GT(Psnr(got, want, text), 36.0) << width;
        const QPointF moved = Displacement(got, want, text);
        EXPECT_LT(std::abs(moved.x()), 0.1) << width;
        EXPECT_LT(std::abs(moved.y()), 0.1) << width;
    }
}

TEST(JpegReduction, ScreenRowsFollowTheTentReferenceToo) {
    // A shared screen's pixels are reduced by the same filter as a JPEG
    // file's; a screen that fits the box goes through as it is.
    struct Rows : JpegRowSource {
        const QImage* image;
        const uint8_t* Row(int y) noexcept override { return image->constScanLine(y); }
    };
    const struct {
        const char* what;
        QImage screen;
        int boxW, boxH;
        QSize expected;
    } cases[] = {
        {"a screen to 2/3", Pattern(960, 540), 640, 640, {640, 360}},
        {"a photo to 1/2.4", Photo(960, 540), 400, 400, {400, 225}},
        {"odd sizes", Pattern(61, 45), 23, 23, {23, 17}},
        {"by a hair", Pattern(961, 120), 960, 540, {960, 120}},
        {"one pixel", Pattern(40, 24), 1, 1, {1, 1}},
        {"fits already", Photo(320, 200), 640, 640, {320, 200}},
    };
    for (const auto& c : cases) {
        const QImage rgb = c.screen.convertToFormat(QImage::Format_RGB888);
        Rows rows;
        rows.image = &rgb;
        JpegFitOptions options;
        options.boxWidth = c.boxW;
        options.boxHeight = c.boxH;
        options.quality = 100;
        options.fullChroma = true;
        JpegBuffer out;
        int width = 0, height = 0;
        ASSERT_EQ(JpegFitEncodeRgb(rgb.width(), rgb.height(), options, rows, &out, &width, &height), 0) << c.what;
        const std::string encoded(reinterpret_cast<const char*>(out.data), out.size);
        std::free(out.data);
        const QImage got = DecodeBytes(encoded).Image().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(got.size(), c.expected) << c.what;
        EXPECT_EQ(QSize(width, height), c.expected) << c.what;
        const auto want = tentreference::Reduced(tentreference::FromImage(rgb), width, height);
        EXPECT_GT(Psnr(got, want), 45.0) << c.what;
    }
}
