#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "DecorFixtures.h"
#include "TestSupport.h"
#include "dxfBackGround.h"

namespace {

const std::vector<TColor> kFrameColors = {clRed, clLime, clBlue};
constexpr int kFrameSize = 4;

// A bitmap of `colors.size()` blocks of kFrameSize, side by side, so that
// the image list cuts it into one image per colour.
TBitmap Strip(const std::vector<TColor>& colors) {
    TBitmap strip;
    strip.SetSize(kFrameSize * static_cast<int>(colors.size()), kFrameSize);
    for (size_t i = 0; i < colors.size(); ++i)
        for (int y = 0; y < kFrameSize; ++y)
            for (int x = 0; x < kFrameSize; ++x)
                strip.Image().setPixelColor(static_cast<int>(i) * kFrameSize + x, y, ToQColor(colors[i]));
    return strip;
}

TImageList* MakeFrames(TComponent* owner, const std::vector<TColor>& colors) {
    auto* list = new TImageList(owner, kFrameSize, kFrameSize);
    if (!colors.empty()) list->Add(Strip(colors));
    return list;
}

// A picture of width x height whose pixels are all different.
std::shared_ptr<TBitmap> Pattern(int width, int height) {
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->Image().setPixelColor(x, y, QColor(40 * x + 10, 60 * y + 20, 99));
    return bitmap;
}

// A graphic that is not a bitmap but renders itself as pixels, or not.
class Rendered : public TGraphic {
public:
    Rendered(QImage image, int width, int height) : image_(std::move(image)), width_(width), height_(height) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    QImage ToImage() const override { return image_; }

private:
    QImage image_;
    int width_;
    int height_;
};

class BackGroundTiles : public ::testing::Test {
protected:
    BackGroundTiles() {
        form.SetClientWidth(10);
        form.SetClientHeight(7);
        painter = new TdxfBackGround(&form);
        // Ticks are driven by hand through the timer's own event.
        painter->BkAnimate().Timer().SetEnabled(false);
    }
    void Tick() {
        TTimer& timer = painter->BkAnimate().Timer();
        timer.OnTimer(&timer);
    }
    // The colour the whole client area shows; fails unless it is uniform.
    TColor Shown() {
        const QImage image = Render(form);
        const TColor first = PixelAt(image, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (PixelAt(image, x, y) != first) ADD_FAILURE() << "not uniform at " << x << "," << y;
        return first;
    }
    void ExpectTiledPattern(const QImage& image, int width, int height) {
        const auto pattern = Pattern(width, height);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(PixelAt(image, x, y), FromQColor(pattern->Image().pixelColor(x % width, y % height)))
                    << x << "," << y;
    }

    // The default colours, blue to black, top to bottom in one-pixel bands.
    void ExpectDefaultGradient() {
        const QImage image = Render(form);
        for (int y = 0; y < image.height(); ++y)
            for (int x : {0, image.width() - 1})
                ASSERT_EQ(PixelAt(image, x, y), ExpectedBand(clBlue, clBlack, y, image.height())) << x << "," << y;
    }

    TForm form{nullptr};
    TdxfBackGround* painter = nullptr;
};

TEST_F(BackGroundTiles, FramesFollowOnePerTickAndWrapAround) {
    TImageList* list = MakeFrames(&form, kFrameColors);
    painter->BkAnimate().SetImageList(list);
    EXPECT_EQ(list->BkColor(), form.Color());
    EXPECT_EQ(list->BlendColor(), form.Color());
    const std::vector<TColor> expected = {clRed, clLime, clBlue, clRed, clLime};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Shown(), expected[i]) << "paint " << i;
        Tick();
    }
}

TEST_F(BackGroundTiles, EmptyListFallsBackAndTicksDoNothing) {
    TImageList* list = MakeFrames(&form, {});
    painter->BkAnimate().SetImageList(list);
    ExpectDefaultGradient();
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(painter->BkAnimate().FrameIndex(), 0);
    // With a picture, the picture is what shows.
    painter->BkPicture().SetGraphic(Pattern(3, 2));
    ExpectTiledPattern(Render(form), 3, 2);
    // Frames added later start at the first one: the ticks did not count.
    painter->BkPicture().SetGraphic(nullptr);
    list->Add(Strip(kFrameColors));
    EXPECT_EQ(Shown(), clRed);
}

TEST_F(BackGroundTiles, PictureIsTiledRowByRowAndClipped) {
    TPicture picture;
    picture.SetGraphic(Pattern(3, 2));
    painter->SetBkPicture(picture);
    EXPECT_EQ(painter->BkPicture().Graphic(), picture.Graphic());
    ExpectTiledPattern(Render(form), 3, 2);
}

TEST_F(BackGroundTiles, OtherGraphicsAreTiledThroughTheirPixels) {
    const auto pattern = Pattern(4, 3);
    painter->BkPicture().SetGraphic(std::make_shared<Rendered>(pattern->Image(), 4, 3));
    ExpectTiledPattern(Render(form), 4, 3);
    // A graphic with a size but no pixels cannot be tiled: the gradient shows.
    painter->BkPicture().SetGraphic(std::make_shared<Rendered>(QImage(), 4, 3));
    ExpectDefaultGradient();
}

TEST_F(BackGroundTiles, AnimationBeatsPicture) {
    painter->BkPicture().SetGraphic(Pattern(3, 2));
    painter->BkAnimate().SetImageList(MakeFrames(&form, kFrameColors));
    EXPECT_EQ(Shown(), clRed);
    Tick();
    EXPECT_EQ(Shown(), clLime);
}

TEST_F(BackGroundTiles, DestroyedImageListIsForgotten) {
    // Owned by the form, as on a designed window, and owned elsewhere.
    for (bool sameOwner : {true, false}) {
        TComponent elsewhere(nullptr);
        TImageList* list = MakeFrames(sameOwner ? static_cast<TComponent*>(&form) : &elsewhere, kFrameColors);
        painter->BkAnimate().SetImageList(list);
        Tick();
        EXPECT_EQ(Shown(), clLime);
        delete list;
        EXPECT_EQ(painter->BkAnimate().ImageList(), nullptr) << sameOwner;
        ExpectDefaultGradient();
        Tick();
        EXPECT_EQ(painter->BkAnimate().FrameIndex(), 1) << sameOwner;
        painter->BkAnimate().SetImageList(nullptr);
        // Reset for the next round through a list of one image.
        TImageList* one = MakeFrames(&form, {clRed});
        painter->BkAnimate().SetImageList(one);
        Tick();
        EXPECT_EQ(painter->BkAnimate().FrameIndex(), 0);
        delete one;
    }
}

TEST_F(BackGroundTiles, IndexPastTheLastImageShowsTheFirstUntilTheNextTick) {
    TImageList* list = MakeFrames(&form, kFrameColors);
    painter->BkAnimate().SetImageList(list);
    Tick();
    Tick();
    EXPECT_EQ(Shown(), clBlue);
    list->Delete(2);
    list->Delete(1);
    EXPECT_EQ(Shown(), clRed);
    Tick();
    EXPECT_EQ(painter->BkAnimate().FrameIndex(), 0);
    EXPECT_EQ(Shown(), clRed);
}

TEST_F(BackGroundTiles, TicksInDesignModeDoNothing) {
    painter->BkAnimate().SetImageList(MakeFrames(&form, kFrameColors));
    painter->SetDesigning(true);
    Tick();
    EXPECT_EQ(painter->BkAnimate().FrameIndex(), 0);
}

TEST_F(BackGroundTiles, TickAndGradientResizeRequestARepaintTilesDoNot) {
    int resizes = 0;
    TForm shown(nullptr);
    shown.SetClientWidth(30);
    shown.SetClientHeight(30);
    shown.OnResize = [&](TObject*) { ++resizes; };
    PaintCounter paints(shown.Handle());
    auto* p = new TdxfBackGround(&shown);
    p->BkAnimate().Timer().SetEnabled(false);
    ASSERT_TRUE(ShowAndSettle(shown, paints));
    struct Step {
        const char* what;
        std::function<void()> act;
        int resizes;
        bool repaint;
    };
    TImageList* list = MakeFrames(&shown, kFrameColors);
    const std::vector<Step> steps = {
        {"gradient resize", [&] { p->ResizeBackGround(&shown); }, 1, true},
        {"picture resize", [&] { p->BkPicture().SetGraphic(Pattern(3, 2)); p->ResizeBackGround(&shown); }, 1, false},
        {"animation resize", [&] { p->BkPicture().SetGraphic(nullptr); p->BkAnimate().SetImageList(list); p->ResizeBackGround(&shown); }, 1, false},
        {"tick", [&] { p->AnimateTimer(&p->BkAnimate().Timer()); }, 0, true},
        {"speed", [&] { p->BkAnimate().SetSpeed(5); }, 0, false},
    };
    for (const Step& step : steps) {
        resizes = 0;
        paints.count = 0;
        step.act();
        DrainEvents();
        EXPECT_EQ(resizes, step.resizes) << step.what;
        EXPECT_EQ(paints.count > 0, step.repaint) << step.what;
    }
}

struct SpeedCase {
    int written;
    int speed;
    int interval;
};

TEST_F(BackGroundTiles, SpeedIsClampedAndSetsTheInterval) {
    EXPECT_EQ(painter->BkAnimate().Speed(), 700);
    EXPECT_EQ(painter->BkAnimate().Timer().Interval(), 301);
    const std::vector<SpeedCase> cases = {{0, 1, 1000}, {-5, 1, 1000}, {5000, 1000, 1}, {700, 700, 301}, {1, 1, 1000}, {1000, 1000, 1}};
    for (const SpeedCase& c : cases) {
        painter->BkAnimate().SetSpeed(c.written);
        EXPECT_EQ(painter->BkAnimate().Speed(), c.speed) << c.written;
        EXPECT_EQ(painter->BkAnimate().Timer().Interval(), c.interval) << c.written;
    }
}

TEST(BackGroundTimer, NewPainterTicksEvery301ms) {
    TForm form(nullptr);
    auto* painter = new TdxfBackGround(&form);
    const TTimer& timer = painter->BkAnimate().Timer();
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(timer.Running());
    EXPECT_EQ(timer.Interval(), 301);
    EXPECT_EQ(painter->BkAnimate().FrameIndex(), 0);
    EXPECT_EQ(painter->BkAnimate().ImageList(), nullptr);
    EXPECT_TRUE(painter->BkPicture().Empty());
}

TEST(BackGroundTimer, ReplacingTheAnimationCopiesListAndSpeed) {
    TForm form(nullptr);
    auto* painter = new TdxfBackGround(&form);
    TImageList* list = MakeFrames(&form, kFrameColors);
    TdxfBkAnimate given;
    given.SetImageList(list);
    given.SetSpeed(900);
    painter->SetBkAnimate(given);
    EXPECT_EQ(painter->BkAnimate().ImageList(), list);
    EXPECT_EQ(painter->BkAnimate().Speed(), 900);
    EXPECT_EQ(painter->BkAnimate().Timer().Interval(), 101);
    // The painter's own settings learn of the list's end.
    delete list;
    EXPECT_EQ(painter->BkAnimate().ImageList(), nullptr);
}

}  // namespace
