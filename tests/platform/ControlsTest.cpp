#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "Buttons.h"
#include "Forms.h"
#include "ImageControl.h"
#include "Labels.h"
#include "StdCtrls.h"
#include "TestSupport.h"

namespace {

// A label that logs its hooks, as the hyperlink label overrides them.
class HookLabel : public TCustomLabel {
public:
    using TCustomLabel::TCustomLabel;
    void MouseEnter() override { log.push_back("enter"); Font().SetColor(clRed); }
    void MouseLeave() override { log.push_back("leave"); Font().SetColor(clBlue); }
    void Click() override { log.push_back("click"); }
    std::vector<std::string> log;
};

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at = {2, 2},
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), mods);
    QApplication::sendEvent(w, &e);
}

TEST(Label, MouseEnterLeaveAndClickReachTheHooks) {
    TForm form(nullptr);
    auto* label = new HookLabel(&form);
    label->SetCaption("maker");
    QWidget* w = label->Widget();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &enter);
    EXPECT_EQ(label->Font().Color(), clRed);
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonPress, Qt::RightButton);  // only the left button clicks
    SendMouse(w, QEvent::MouseButtonRelease, Qt::RightButton);
    SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);  // released outside: no click
    SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(500, 500));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    EXPECT_EQ(label->log, (std::vector<std::string>{"enter", "click", "leave"}));
    EXPECT_EQ(label->Font().Color(), clBlue);
}

TEST(Label, DefaultHooksRaiseEventsAndErrorsGoToTheErrorBox) {
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    label->SetCaption("Web page");
    std::vector<std::string> log;
    label->OnMouseEnter = [&](TObject*) { log.push_back("enter"); };
    label->OnClick = [&](TObject*) { throw Exception("Invalid class typecast"); };
    ErrorBoxRecorder errors;
    QWidget* w = label->Widget();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &enter);
    SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"enter"}));
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"Invalid class typecast"}));
}

TEST(Label, AutoSizeFollowsTextAndFont) {
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    label->SetBounds(382, 8, 15, 13);
    label->SetCaption("00");
    const int narrow = label->Width();
    EXPECT_GT(narrow, 0);
    label->SetCaption("0000");
    EXPECT_GT(label->Width(), narrow);
    const int height = label->Height();
    label->Font().SetHeight(-27);
    EXPECT_GT(label->Height(), height);
    EXPECT_EQ(label->Left(), 382);
    label->SetAutoSize(false);
    label->SetBounds(335, 8, 40, 13);
    label->SetCaption("Viewers: and more");
    EXPECT_EQ(label->Width(), 40);
}

TEST(Label, TransparentShowsTheFormAndOpaqueFillsWithItsColour) {
    TForm form(nullptr);
    form.SetClientWidth(60);
    form.SetClientHeight(30);
    form.OnPaint = [&](TObject*) {
        form.Canvas().Brush().Color = clNavy;
        form.Canvas().FillRect(form.ClientRect());
    };
    auto* clear = new TLabel(&form);
    clear->SetAutoSize(false);
    clear->SetTransparent(true);
    clear->SetBounds(0, 0, 30, 30);
    auto* solid = new TLabel(&form);
    solid->SetAutoSize(false);
    solid->SetBounds(30, 0, 30, 30);
    solid->SetColor(clSilver);
    const QImage image = form.Handle()->grab().toImage();
    EXPECT_EQ(image.pixelColor(15, 15), QColor(0, 0, 128));
    EXPECT_EQ(image.pixelColor(45, 15), QColor(192, 192, 192));
}

TEST(RxLabel, ShadowLiesOnTheChosenSide) {
    const struct {
        TShadowPosition pos;
        QPoint shadowSide;  // a pixel where only the shadow can be
    } cases[] = {{spRightBottom, {1, 1}}, {spLeftTop, {-1, -1}}};
    for (const auto& c : cases) {
        TForm form(nullptr);
        form.SetClientWidth(100);
        form.SetClientHeight(60);
        auto* label = new TRxLabel(&form);
        label->SetAutoSize(false);
        label->SetBounds(0, 0, 100, 60);
        label->SetColor(clWhite);
        label->SetCaption("I");
        label->Font().SetHeight(-43);
        label->Font().SetStyle(fsBold);
        label->Font().SetColor(clBlack);
        label->SetShadowSize(2);
        label->SetShadowColor(clRed);
        label->SetShadowPos(c.pos);
        label->SetAlignment(taCenter);
        label->SetLayout(tlCenter);
        const QImage image = form.Handle()->grab().toImage();
        int red = 0, black = 0;
        long redX = 0, blackX = 0, redY = 0, blackY = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p == QColor(255, 0, 0)) ++red, redX += x, redY += y;
                if (p == QColor(0, 0, 0)) ++black, blackX += x, blackY += y;
            }
        ASSERT_GT(red, 0);
        ASSERT_GT(black, 0);
        // The shadow's centre lies two pixels from the text's in the chosen direction.
        const double dx = double(redX) / red - double(blackX) / black;
        const double dy = double(redY) / red - double(blackY) / black;
        EXPECT_GT(dx * c.shadowSide.x(), 0.5);
        EXPECT_GT(dy * c.shadowSide.y(), 0.5);
    }
}

TEST(SpeedButton, ClickHintAndTransparentGlyphPixels) {
    TForm form(nullptr);
    auto* button = new TSpeedButton(&form);
    button->SetBounds(8, 7, 25, 25);
    button->SetHint("Select Slides");
    button->SetShowHint(true);
    QImage glyph(24, 24, QImage::Format_RGB888);
    glyph.fill(QColor(255, 0, 255));  // the bottom-left colour: transparent
    for (int x = 4; x < 20; ++x) glyph.setPixelColor(x, 12, QColor(0, 0, 255));
    button->SetGlyph(glyph);
    EXPECT_EQ(button->Widget()->toolTip(), "Select Slides");
    EXPECT_EQ(qAlpha(button->FaceImage().pixel(0, 0)), 0);
    EXPECT_EQ(button->FaceImage().pixelColor(10, 12), QColor(0, 0, 255));
    int clicks = 0;
    button->OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, button);
        ++clicks;
    };
    static_cast<QAbstractButton*>(button->Widget())->click();
    EXPECT_EQ(clicks, 1);
    button->SetShowHint(false);
    EXPECT_TRUE(button->Widget()->toolTip().isEmpty());
    // Transparent: the form's paint shows through the face around the glyph.
    form.SetClientWidth(40);
    form.SetClientHeight(40);
    form.OnPaint = [&](TObject*) {
        form.Canvas().Brush().Color = clLime;
        form.Canvas().FillRect(form.ClientRect());
    };
    button->SetTransparent(true);
    const QImage image = form.Handle()->grab().toImage();
    EXPECT_EQ(image.pixelColor(8 + 5, 7 + 5), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(8 + 12, 7 + 12), QColor(0, 0, 255));
}

TEST(Image, StretchedPictureAndMouseUp) {
    TForm form(nullptr);
    form.SetClientWidth(100);
    form.SetClientHeight(100);
    auto* image = new TImage(&form);
    image->SetBounds(10, 10, 80, 40);
    image->SetStretch(true);
    TBitmap& bitmap = image->Picture().Bitmap();
    bitmap.SetSize(2, 1);
    bitmap.Image().setPixelColor(0, 0, QColor(255, 0, 0));
    bitmap.Image().setPixelColor(1, 0, QColor(0, 0, 255));
    image->Picture().SetGraphic(std::make_shared<TBitmap>(bitmap));
    const QImage shown = form.Handle()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(12, 12), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(88, 48), QColor(0, 0, 255));
    std::vector<std::tuple<TMouseButton, TShiftState, int, int>> ups;
    image->OnMouseUp = [&](TObject* sender, TMouseButton b, TShiftState s, int x, int y) {
        EXPECT_EQ(sender, image);
        ups.emplace_back(b, s, x, y);
    };
    SendMouse(image->Widget(), QEvent::MouseButtonRelease, Qt::LeftButton, {5, 6});
    SendMouse(image->Widget(), QEvent::MouseButtonRelease, Qt::RightButton, {7, 8}, Qt::ShiftModifier);
    SendMouse(image->Widget(), QEvent::MouseButtonRelease, Qt::MiddleButton, {1, 1});
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_EQ(ups[0], std::make_tuple(mbLeft, TShiftState(0), 5, 6));
    EXPECT_EQ(ups[1], std::make_tuple(mbRight, TShiftState(ssShift), 7, 8));
    EXPECT_EQ(std::get<0>(ups[2]), mbMiddle);
}

TEST(ComboBox, TypedTextIsKeptAndNotAddedToTheList) {
    TForm form(nullptr);
    auto* box = new TComboBox(&form);
    box->SetItems({"3", "5", "8", "10", "15"});
    box->SetText("abc");
    EXPECT_EQ(box->Text(), "abc");
    EXPECT_EQ(box->ItemIndex(), -1);
    box->Box()->lineEdit()->setText("7");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box->Box()->lineEdit(), &enter);
    EXPECT_EQ(box->Items(), (std::vector<std::string>{"3", "5", "8", "10", "15"}));
    EXPECT_EQ(box->Text(), "7");
    box->SetText("10");
    EXPECT_EQ(box->ItemIndex(), 3);
    box->AddItem("20");
    EXPECT_EQ(box->Text(), "10");
    EXPECT_EQ(box->Items().size(), 6u);
}

TEST(CheckBox, CaptionToTheLeftAndCheckedState) {
    TForm form(nullptr);
    auto* check = new TCheckBox(&form);
    check->SetCaption("Screen Capture Mode");
    check->SetAlignment(taLeftJustify);
    EXPECT_EQ(check->Box()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(check->Caption(), "Screen Capture Mode");
    EXPECT_FALSE(check->Checked());
    int clicks = 0;
    check->OnClick = [&](TObject*) { ++clicks; };
    check->Box()->click();
    EXPECT_TRUE(check->Checked());
    check->SetChecked(false);
    EXPECT_FALSE(check->Checked());
    EXPECT_EQ(clicks, 2);
}

TEST(Control, VisibleEnabledCursorAndOwnership) {
    auto* form = new TForm(nullptr);
    auto* label = new TLabel(form);
    EXPECT_EQ(label->Parent(), form);
    EXPECT_EQ(label->Widget()->parentWidget(), form->Handle());
    EXPECT_EQ(form->Controls().size(), 1u);
    label->SetCursor(crHandPoint);
    EXPECT_EQ(label->Widget()->cursor().shape(), Qt::PointingHandCursor);
    form->Show();
    label->Hide();
    EXPECT_FALSE(label->Widget()->isVisible());
    label->Show();
    EXPECT_TRUE(label->Widget()->isVisible());
    label->SetEnabled(false);
    EXPECT_FALSE(label->Widget()->isEnabled());
    delete label;
    EXPECT_TRUE(form->Controls().empty());
    EXPECT_EQ(form->ComponentCount(), 0);
    delete form;
}

}  // namespace
