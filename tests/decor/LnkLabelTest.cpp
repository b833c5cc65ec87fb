#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "Forms.h"
#include "LnkLabel.h"
#include "TestSupport.h"

namespace {

// Replaces the desktop opener for the test and records what it was asked.
class OpenerRecorder {
public:
    explicit OpenerRecorder(bool result = true) : saved_(TLnkLabel::Opener()) {
        TLnkLabel::Opener() = [this, result](const std::string& link) {
            opened.push_back(link);
            return result;
        };
    }
    ~OpenerRecorder() { TLnkLabel::Opener() = saved_; }
    std::vector<std::string> opened;

private:
    TLnkLabel::TLinkOpener saved_;
};

void Enter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &e);
}

void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

void ClickOn(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

constexpr const char* kLink = "https://kelvane.example.org/";

// The options dialog's label as its stored design sets it.
TLnkLabel* DialogLabel(TComponent* owner) {
    auto* label = new TLnkLabel(owner);
    label->SetAutoSize(false);
    label->SetBounds(16, 96, 94, 13);
    label->SetCaption("Kelvane");
    label->SetCursor(crHandPoint);
    label->SetHint("Web page");
    label->SetShowHint(true);
    label->SetTransparent(true);
    label->Font().SetName("MS Sans Serif");
    label->Font().SetHeight(-11);
    label->Font().SetColor(clBlue);
    label->Font().SetStyle(fsUnderline);
    label->SetLink(kLink);
    label->SetEnterFontColor(clRed);
    label->SetLeaveFontColor(clBlue);
    label->SetVisitedColor(clNavy);
    return label;
}

enum class Act { Enter, Leave, Click };

TEST(LnkLabel, ColoursUnderTheMouse) {
    OpenerRecorder opener;
    TForm form(nullptr);
    TLnkLabel* label = DialogLabel(&form);
    QWidget* w = label->Widget();
    EXPECT_EQ(label->Font().Color(), clBlue);
    struct Step {
        Act act;
        TColor shown;
    };
    const std::vector<Step> steps = {
        {Act::Enter, clRed},  {Act::Leave, clBlue}, {Act::Enter, clRed},  {Act::Click, clRed},
        {Act::Leave, clNavy}, {Act::Enter, clRed},  {Act::Leave, clNavy}, {Act::Enter, clRed},
        {Act::Click, clRed},  {Act::Leave, clNavy},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        switch (steps[i].act) {
        case Act::Enter: Enter(w); break;
        case Act::Leave: Leave(w); break;
        case Act::Click: ClickOn(w); break;
        }
        EXPECT_EQ(label->Font().Color(), steps[i].shown) << "step " << i;
    }
    // Each click opened the link again.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{kLink, kLink}));
    EXPECT_EQ(label->LeaveFontColor(), clNavy);
}

TEST(LnkLabel, ClickMakesTheVisitedColourTheLeaveColour) {
    OpenerRecorder opener;
    TForm form(nullptr);
    TLnkLabel* label = DialogLabel(&form);
    label->SetVisitedColor(clPurple);
    Enter(label->Widget());
    ClickOn(label->Widget());
    EXPECT_EQ(label->LeaveFontColor(), clPurple);
    EXPECT_EQ(label->Font().Color(), clRed);
    // Nothing resets it.
    label->SetVisitedColor(clGreen);
    Leave(label->Widget());
    EXPECT_EQ(label->Font().Color(), clPurple);
}

TEST(LnkLabel, LinkThatCannotBeOpenedStillMakesTheLabelVisited) {
    OpenerRecorder opener(false);
    TForm form(nullptr);
    TLnkLabel* label = DialogLabel(&form);
    label->SetLink("nowhere:at all");
    ClickOn(label->Widget());
    EXPECT_EQ(opener.opened, std::vector<std::string>{"nowhere:at all"});
    EXPECT_EQ(label->LeaveFontColor(), clNavy);
    EXPECT_EQ(label->Link(), "nowhere:at all");
}

TEST(LnkLabel, WritingTheLeaveColourWhileAwayKeepsTheShownColour) {
    OpenerRecorder opener;
    TForm form(nullptr);
    TLnkLabel* label = DialogLabel(&form);
    Enter(label->Widget());
    Leave(label->Widget());
    label->SetLeaveFontColor(clGreen);
    label->SetEnterFontColor(clMaroon);
    EXPECT_EQ(label->Font().Color(), clBlue);
    Enter(label->Widget());
    EXPECT_EQ(label->Font().Color(), clMaroon);
    Leave(label->Widget());
    EXPECT_EQ(label->Font().Color(), clGreen);
}

TEST(LnkLabel, ClickRaisesNoClickEventButEnterAndLeaveStillReport) {
    OpenerRecorder opener;
    TForm form(nullptr);
    TLnkLabel* label = DialogLabel(&form);
    std::vector<std::string> events;
    label->OnClick = [&](TObject*) { events.push_back("click"); };
    label->OnMouseEnter = [&](TObject*) { events.push_back("enter"); };
    label->OnMouseLeave = [&](TObject*) { events.push_back("leave"); };
    Enter(label->Widget());
    ClickOn(label->Widget());
    Leave(label->Widget());
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(LnkLabel, OwnerThatIsNotAFormOpensNothing) {
    OpenerRecorder opener;
    TForm form(nullptr);
    TComponent notAForm(nullptr);
    for (TComponent* owner : {static_cast<TComponent*>(&notAForm), static_cast<TComponent*>(nullptr)}) {
        TLnkLabel* label = DialogLabel(owner);
        label->SetParent(&form);
        ErrorBoxRecorder errors;
        ClickOn(label->Widget());
        EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Invalid class typecast"});
        EXPECT_TRUE(opener.opened.empty());
        EXPECT_EQ(label->LeaveFontColor(), clBlue);
        if (!owner) delete label;
    }
}

TEST(LnkLabel, DefaultsOutsideAndInsideDesignMode) {
    TForm running(nullptr);
    auto* plain = new TLnkLabel(&running);
    EXPECT_EQ(plain->Link(), "");
    EXPECT_EQ(plain->EnterFontColor(), clBlack);
    EXPECT_EQ(plain->LeaveFontColor(), clBlack);
    EXPECT_EQ(plain->VisitedColor(), clBlack);
    EXPECT_EQ(plain->Cursor(), crDefault);
    EXPECT_FALSE(plain->Transparent());
    EXPECT_EQ(plain->Font().Color(), running.Font().Color());

    TForm designed(nullptr);
    designed.SetDesigning(true);
    auto* placed = new TLnkLabel(&designed);
    EXPECT_EQ(placed->Font().Color(), clBlue);
    EXPECT_EQ(placed->Font().Style(), TFontStyles(fsUnderline));
    EXPECT_EQ(placed->Cursor(), crHandPoint);
    EXPECT_EQ(placed->Link().rfind("mailto:", 0), 0u);
    EXPECT_GT(placed->Link().size(), std::string("mailto:").size());
    EXPECT_TRUE(placed->Transparent());
    EXPECT_EQ(placed->EnterFontColor(), clRed);
    EXPECT_EQ(placed->LeaveFontColor(), clBlue);
    EXPECT_EQ(placed->VisitedColor(), clNavy);
}

}  // namespace
