#include <gtest/gtest.h>

#include <QPainter>
#include <string>
#include <vector>

#include "DecorFixtures.h"
#include "TestSupport.h"
#include "dxfBackGround.h"

namespace {

struct GradientCase {
    std::string name;
    TColor begin;
    TColor end;
    TdxfFillStyle style;
    int width;
    int height;
    int band;  // pixels per band the extent must be cut into
};

TdxfBackGround* MakePainter(TForm& form, TColor begin, TColor end, TdxfFillStyle style) {
    auto* painter = new TdxfBackGround(&form);
    painter->BkColor().SetBeginColor(begin);
    painter->BkColor().SetEndColor(end);
    painter->BkColor().SetFillStyle(style);
    return painter;
}

// Every line across the gradient has the colour of the band it lies in.
void ExpectBands(const QImage& image, const GradientCase& c) {
    const bool vertical = c.style == fsVert;
    const int extent = vertical ? c.height : c.width;
    const int across = vertical ? c.width : c.height;
    for (int q = 0; q < extent; ++q) {
        const TColor want = ExpectedBand(c.begin, c.end, q - q % c.band, extent);
        for (int a : {0, across / 2, across - 1}) {
            const int x = vertical ? a : q;
            const int y = vertical ? q : a;
            ASSERT_EQ(PixelAt(image, x, y), want) << c.name << " at " << x << "," << y;
        }
    }
}

TEST(BackGroundGradient, BandsFollowTheFormula) {
    const std::vector<GradientCase> cases = {
        {"main window, 256 high", clSilver, clNavy, fsVert, 200, 256, 2},
        {"default colours, 300 wide", clBlue, clBlack, fsHorz, 300, 40, 2},
        {"100 high: one-pixel bands", clBlack, clWhite, fsVert, 50, 100, 1},
        {"383 high: last band clipped", clBlack, clWhite, fsVert, 50, 383, 2},
        {"384 high: three-pixel bands", clBlack, clWhite, fsVert, 50, 384, 3},
        {"127 wide: one-pixel bands", clRed, clAqua, fsHorz, 127, 20, 1},
        {"rising and falling channels", RGB(10, 250, 128), RGB(250, 10, 128), fsVert, 30, 700, 5},
        {"equal colours", clTeal, clTeal, fsVert, 40, 300, 2},
    };
    for (const GradientCase& c : cases) {
        TForm form(nullptr);
        MakePainter(form, c.begin, c.end, c.style);
        form.SetClientWidth(c.width);
        form.SetClientHeight(c.height);
        const QImage image = Render(form);
        ASSERT_EQ(image.size(), QSize(c.width, c.height)) << c.name;
        ExpectBands(image, c);
    }
}

TEST(BackGroundGradient, KnownBandColours) {
    struct Point {
        TColor begin;
        TColor end;
        TdxfFillStyle style;
        int width;
        int height;
        int x;
        int y;
        TColor want;
    };
    const std::vector<Point> points = {
        {clSilver, clNavy, fsVert, 100, 256, 50, 0, RGB(192, 192, 192)},
        {clSilver, clNavy, fsVert, 100, 256, 50, 1, RGB(192, 192, 192)},
        {clSilver, clNavy, fsVert, 100, 256, 50, 2, RGB(190, 190, 191)},
        {clSilver, clNavy, fsVert, 100, 256, 50, 4, RGB(189, 189, 191)},
        {clSilver, clNavy, fsVert, 100, 256, 50, 254, RGB(1, 1, 128)},
        {clSilver, clNavy, fsVert, 100, 256, 50, 255, RGB(1, 1, 128)},
        // Blue 127.5 is cut to 127, not rounded to 128.
        {clBlue, clBlack, fsHorz, 300, 20, 150, 10, RGB(0, 0, 127)},
        {clBlue, clBlack, fsHorz, 300, 20, 0, 10, RGB(0, 0, 255)},
        // The colour of the far end itself is never drawn.
        {clBlue, clBlack, fsHorz, 300, 20, 299, 10, RGB(0, 0, 1)},
    };
    for (const Point& pt : points) {
        TForm form(nullptr);
        MakePainter(form, pt.begin, pt.end, pt.style);
        form.SetClientWidth(pt.width);
        form.SetClientHeight(pt.height);
        EXPECT_EQ(PixelAt(Render(form), pt.x, pt.y), pt.want) << pt.x << "," << pt.y;
    }
}

TEST(BackGroundGradient, SystemColourCodeIsTakenAsItStands) {
    TForm form(nullptr);
    // clBtnFace is 0xFF00000F: red 15, green 0, blue 0 once its high byte goes.
    MakePainter(form, clBtnFace, clBlack, fsVert);
    form.SetClientWidth(20);
    form.SetClientHeight(100);
    const QImage image = Render(form);
    EXPECT_EQ(PixelAt(image, 5, 0), RGB(15, 0, 0));
    EXPECT_EQ(PixelAt(image, 5, 50), RGB(7, 0, 0));
    EXPECT_NE(PixelAt(image, 5, 0), ColorToRGB(clBtnFace));
}

TEST(BackGroundGradient, EarlierPaintHandlerRunsAfterTheBackgroundWithTheLastBandsColours) {
    TForm form(nullptr);
    int runs = 0;
    TColor brush = 0;
    TColor pen = 0;
    form.OnPaint = [&](TObject* sender) {
        ++runs;
        EXPECT_EQ(sender, &form);
        brush = form.Canvas().Brush().Color;
        pen = form.Canvas().Pen().Color;
        form.Canvas().Brush().Color = clLime;
        form.Canvas().FillRect(Rect(0, 0, 3, 3));
    };
    MakePainter(form, clSilver, clNavy, fsVert);
    form.SetClientWidth(100);
    form.SetClientHeight(256);
    const QImage image = Render(form);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(brush, RGB(1, 1, 128));
    EXPECT_EQ(pen, RGB(1, 1, 128));
    EXPECT_EQ(PixelAt(image, 1, 1), clLime);
    EXPECT_EQ(PixelAt(image, 50, 1), RGB(192, 192, 192));
}

TEST(BackGroundGradient, ZeroHeightDrawsNothingButRunsTheEarlierHandler) {
    TForm form(nullptr);
    int runs = 0;
    form.OnPaint = [&](TObject*) { ++runs; };
    MakePainter(form, clSilver, clNavy, fsVert);
    form.SetClientWidth(40);
    form.SetClientHeight(0);
    ASSERT_EQ(form.ClientHeight(), 0);
    QImage surface(40, 10, QImage::Format_RGB32);
    surface.fill(Qt::magenta);
    {
        QPainter painter(&surface);
        form.DoPaint(painter, QRect());
    }
    EXPECT_EQ(runs, 1);
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) ASSERT_EQ(surface.pixelColor(x, y), QColor(Qt::magenta));
}

TEST(BackGroundGradient, FillStyleChangeRepaintsAcross) {
    TForm form(nullptr);
    form.SetClientWidth(256);
    form.SetClientHeight(64);
    int resizes = 0;
    form.OnResize = [&](TObject*) { ++resizes; };
    PaintCounter paints(form.Handle());
    MakePainter(form, clSilver, clNavy, fsVert);
    ASSERT_TRUE(ShowAndSettle(form, paints));
    const int before = paints.count;
    resizes = 0;
    TdxfBackGround* painter = static_cast<TdxfBackGround*>(form.Components(0));
    painter->BkColor().SetFillStyle(fsHorz);
    EXPECT_EQ(resizes, 1);
    EXPECT_TRUE(PumpUntil([&] { return paints.count > before; }));
    const QImage image = Render(form);
    for (int x : {0, 2, 128, 254})
        for (int y : {0, 63}) EXPECT_EQ(PixelAt(image, x, y), ExpectedBand(clSilver, clNavy, x, 256)) << x;
}

TEST(BackGroundGradient, EqualWritesDoNothing) {
    TForm form(nullptr);
    form.SetClientWidth(60);
    form.SetClientHeight(60);
    int resizes = 0;
    form.OnResize = [&](TObject*) { ++resizes; };
    PaintCounter paints(form.Handle());
    auto* painter = new TdxfBackGround(&form);
    ASSERT_TRUE(ShowAndSettle(form, paints));
    resizes = 0;
    paints.count = 0;
    TdxfBkColor& colors = painter->BkColor();
    colors.SetBeginColor(clBlue);
    colors.SetEndColor(clBlack);
    colors.SetFillStyle(fsVert);
    DrainEvents();
    EXPECT_EQ(resizes, 0);
    EXPECT_EQ(paints.count, 0);
    // The same writes with new values do repaint, through the same pumping.
    colors.SetBeginColor(clSilver);
    colors.SetEndColor(clNavy);
    EXPECT_EQ(resizes, 2);
    DrainEvents();
    EXPECT_GT(paints.count, 0);
    EXPECT_EQ(PixelAt(Render(form), 5, 0), RGB(192, 192, 192));
}

TEST(BackGroundGradient, ReplacingTheSettingsCopiesThem) {
    TForm form(nullptr);
    int resizes = 0;
    form.OnResize = [&](TObject*) { ++resizes; };
    auto* painter = new TdxfBackGround(&form);
    TdxfBkColor given;
    given.SetBeginColor(clRed);
    given.SetFillStyle(fsHorz);
    painter->SetBkColor(given);
    EXPECT_NE(&painter->BkColor(), &given);
    EXPECT_EQ(painter->BkColor().BeginColor(), clRed);
    EXPECT_EQ(painter->BkColor().EndColor(), clBlack);
    EXPECT_EQ(painter->BkColor().FillStyle(), fsHorz);
    // Two settings differed, so the painter's own writers ran twice.
    EXPECT_EQ(resizes, 2);
}

}  // namespace
