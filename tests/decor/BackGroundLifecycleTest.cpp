#include <gtest/gtest.h>

#include <string>

#include "DecorFixtures.h"
#include "ImageList.h"
#include "TestSupport.h"
#include "dxfBackGround.h"

namespace {

// A form with paint and resize handlers of its own, counted.
struct HandledForm {
    HandledForm() {
        form.SetClientWidth(40);
        form.SetClientHeight(30);
        form.OnPaint = [this](TObject* sender) {
            ++paints;
            lastSender = sender;
        };
        form.OnResize = [this](TObject* sender) {
            ++resizes;
            lastSender = sender;
        };
    }
    TForm form{nullptr};
    int paints = 0;
    int resizes = 0;
    TObject* lastSender = nullptr;
};

TEST(BackGroundLifecycle, TakesOverThePaintAndResizeEventsAndCallsTheOldOnes) {
    HandledForm f;
    auto* painter = new TdxfBackGround(&f.form);
    EXPECT_TRUE(BkCount.HasForm(&f.form));
    EXPECT_EQ(f.form.ComponentCount(), 1);
    painter->BkColor().SetBeginColor(clRed);
    EXPECT_EQ(f.resizes, 1);  // a gradient setting runs the resize handling
    EXPECT_EQ(f.lastSender, &f.form);
    f.form.SetClientHeight(50);
    EXPECT_EQ(f.resizes, 2);
    EXPECT_EQ(PixelAt(Render(f.form), 20, 0), RGB(255, 0, 0));
    EXPECT_EQ(f.paints, 1);
    EXPECT_EQ(f.lastSender, &f.form);
}

TEST(BackGroundLifecycle, SecondPainterIsRefusedAndTheFirstGoesOnWorking) {
    HandledForm f;
    auto* first = new TdxfBackGround(&f.form);
    first->BkColor().SetBeginColor(clSilver);
    first->BkColor().SetEndColor(clNavy);
    f.resizes = 0;
    try {
        new TdxfBackGround(&f.form);
        FAIL() << "a second painter was accepted";
    } catch (const EInvalidCast&) {
        FAIL() << "wrong error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Form should have only a single TdxfBackGround");
    }
    EXPECT_EQ(f.form.ComponentCount(), 1);
    EXPECT_TRUE(BkCount.HasForm(&f.form));
    // The first painter still paints and still hears of resizes.
    f.form.SetClientHeight(256);
    EXPECT_EQ(f.resizes, 1);
    const QImage image = Render(f.form);
    EXPECT_EQ(PixelAt(image, 10, 2), RGB(190, 190, 191));
    EXPECT_EQ(f.paints, 1);
    // Only one entry was left for the form: it goes with the first painter.
    delete first;
    EXPECT_FALSE(BkCount.HasForm(&f.form));
}

TEST(BackGroundLifecycle, OnlyPainterDestroyedLeavesTheFormWithoutHandlers) {
    HandledForm f;
    auto* painter = new TdxfBackGround(&f.form);
    delete painter;
    EXPECT_FALSE(BkCount.HasForm(&f.form));
    EXPECT_FALSE(f.form.OnPaint);
    EXPECT_FALSE(f.form.OnResize);
    EXPECT_EQ(f.form.ComponentCount(), 0);
    f.form.SetClientHeight(60);
    EXPECT_EQ(f.resizes, 0);
}

TEST(BackGroundLifecycle, PaintersOfDifferentFormsAreIndependent) {
    HandledForm a;
    HandledForm b;
    auto* pa = new TdxfBackGround(&a.form);
    new TdxfBackGround(&b.form);
    delete pa;
    EXPECT_FALSE(BkCount.HasForm(&a.form));
    EXPECT_TRUE(BkCount.HasForm(&b.form));
    EXPECT_TRUE(b.form.OnPaint);
    EXPECT_EQ(PixelAt(Render(b.form), 5, 0), RGB(0, 0, 255));
    EXPECT_EQ(b.paints, 1);
}

TEST(BackGroundLifecycle, FormTakesItsPainterAlong) {
    // The form frees the last made first, so both orders are met.
    for (bool listFirst : {true, false}) {
        auto* form = new TForm(nullptr);
        TImageList* list = listFirst ? new TImageList(form) : nullptr;
        auto* painter = new TdxfBackGround(form);
        if (!list) list = new TImageList(form);
        painter->BkAnimate().SetImageList(list);
        delete form;
        EXPECT_FALSE(BkCount.HasForm(form)) << listFirst;
    }
}

TEST(BackGroundLifecycle, OwnerMustBeAForm) {
    TImageList notAForm(nullptr);
    EXPECT_THROW(new TdxfBackGround(&notAForm), EInvalidCast);
    EXPECT_EQ(notAForm.ComponentCount(), 0);
    // Without an owner there is no form to paint.
    EXPECT_THROW(new TdxfBackGround(nullptr), EInvalidCast);
}

TEST(BackGroundLifecycle, RegistryRemovesOneEntryAtATime) {
    TForm a(nullptr);
    TForm b(nullptr);
    TdxfBkCount registry;
    registry.AddForm(&a);
    registry.AddForm(&b);
    registry.AddForm(&a);
    registry.RemoveForm(&a);
    EXPECT_TRUE(registry.HasForm(&a));
    registry.RemoveForm(&a);
    EXPECT_FALSE(registry.HasForm(&a));
    EXPECT_TRUE(registry.HasForm(&b));
    registry.RemoveForm(&a);  // absent: nothing happens
    EXPECT_TRUE(registry.HasForm(&b));
}

TEST(BackGroundLifecycle, DesignedWindowSettingsGiveTheMainWindowsGradient) {
    // The main window's stored design, applied after creation by property
    // writers, before the window is shown.
    HandledForm f;
    auto* painter = new TdxfBackGround(&f.form);
    painter->BkColor().SetBeginColor(clSilver);
    painter->BkColor().SetEndColor(clNavy);
    painter->BkColor().SetFillStyle(fsVert);
    painter->BkAnimate().SetSpeed(700);
    EXPECT_EQ(f.resizes, 2);
    EXPECT_EQ(painter->BkAnimate().Timer().Interval(), 301);
    f.form.SetClientHeight(256);
    EXPECT_EQ(PixelAt(Render(f.form), 0, 254), RGB(1, 1, 128));
}

}  // namespace
