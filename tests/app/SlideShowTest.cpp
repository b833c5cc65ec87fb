// The slide show and the presenter console: which screen each takes, and a
// show that follows every step of the talk, from any window.
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QMouseEvent>

#include "PresenterConsole.h"
#include "PresenterFixture.h"
#include "ShowScreens.h"
#include "ShowWindow.h"
#include "SlideShow.h"
#include "TestPdfs.h"
#include "Deck.h"
#include "DeckOpener.h"

namespace {

TEST(ShowScreens, ProjectorAndConsoleForEachLayout) {
    const ShowScreen laptop{"eDP-1", QRect(0, 0, 1920, 1080)};
    const ShowScreen projector{"HDMI-1", QRect(1920, 0, 1280, 720)};
    const ShowScreen third{"DP-2", QRect(3200, 0, 1920, 1080)};
    struct Case {
        const char* what;
        std::vector<ShowScreen> screens;
        int mainScreen;
        std::string wanted;
        bool swapped;
        ShowPlacement expected;
    } cases[] = {
        {"no screen", {}, 0, "", false, {-1, -1}},
        {"one screen: the slides only", {laptop}, 0, "", false, {0, -1}},
        {"one screen, Tab: the console only", {laptop}, 0, "", true, {-1, 0}},
        {"laptop and projector", {laptop, projector}, 0, "", false, {1, 0}},
        {"main window on the second screen", {laptop, projector}, 1, "", false, {0, 1}},
        {"Tab swaps them", {laptop, projector}, 0, "", true, {0, 1}},
        {"setting names the projector", {laptop, projector, third}, 0, "DP-2", false, {2, 0}},
        {"setting by number", {laptop, projector, third}, 0, "3", false, {2, 0}},
        {"setting names the main window's screen", {laptop, projector}, 0, "eDP-1", false, {0, 1}},
        {"setting names no screen here", {laptop, projector}, 0, "VGA-9", false, {1, 0}},
        {"setting a number beyond the screens", {laptop, projector}, 0, "7", false, {1, 0}},
        {"setting that is no number", {laptop, projector}, 0, "-1", false, {1, 0}},
        {"main window on no screen", {laptop, projector}, 5, "", false, {1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanShowScreens(c.screens, c.mainScreen, c.wanted, c.swapped), c.expected) << c.what;
}

TEST(ConsoleTimer, ElapsedIsHoursMinutesSeconds) {
    EXPECT_EQ(FormatElapsed(0), "0:00:00");
    EXPECT_EQ(FormatElapsed(59999), "0:00:59");
    EXPECT_EQ(FormatElapsed(307000), "0:05:07");
    EXPECT_EQ(FormatElapsed(3600000LL * 27 + 61000), "27:01:01");
    EXPECT_EQ(FormatElapsed(-5), "0:00:00");
}

class SlideShowTest : public PresenterTest {
protected:
    void SetUp() override {
        WriteSettings("Port=0\n");
        Open();
        for (int n = 1; n <= 3; ++n) MakeSlide(series.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n), 320, 240);
        MakeSlide(series.File("Slide4.jpg"), SlideColor(4), 240, 320);  // portrait
        series.Write("notes.txt", "--- 1\nWelcome everyone\n--- 2\nGrüße – 日本語 ✓\n");
        form->OpenSeries(series.File("Slide1.jpg"));
    }
    void Press(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(window, &press);
    }
    QColor Published() { return CentreColor(dir.File("slide.jpg")); }
    QColor ProjectorCentre() const {
        const QImage shot = form->RunningShow()->Projector()->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    TempDir series;
};

TEST_F(SlideShowTest, F5StartsAtSlideOneShiftF5AtTheCurrentSlideEscEnds) {
    ASSERT_TRUE(form->ShowStartBtn->Enabled());
    form->NextBtnClick(form->NextBtn);
    Press(form->Handle(), Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_NE(form->RunningShow(), nullptr);
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(2))) << ProjectorCentre().name().toStdString();
    Press(form->RunningShow()->Projector(), Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return form->RunningShow() == nullptr; }));
    // F5: from the first slide; the viewers follow to it.
    Press(form->Handle(), Qt::Key_F5);
    ASSERT_NE(form->RunningShow(), nullptr);
    EXPECT_EQ(form->State.SlideNumber, 1);
    EXPECT_TRUE(Near(Published(), SlideColor(1)));
    EXPECT_TRUE(form->RunningShow()->Projector()->isFullScreen());
}

TEST_F(SlideShowTest, EveryWindowStepsTheShowTheMainWindowAndTheViewers) {
    form->StartSlideShow(false);
    SlideShow* show = form->RunningShow();
    ASSERT_NE(show, nullptr);
    // Offscreen has one screen: the slides there, no console until Tab.
    EXPECT_EQ(show->Placement(), (ShowPlacement{0, -1}));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(show->Projector()->geometry(), screen);
    EXPECT_EQ(show->Projector()->Picture().size(), QSize(320, 240).scaled(screen.size(), Qt::KeepAspectRatio));

    Press(show->Projector(), Qt::Key_Right);
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(2)));
    EXPECT_TRUE(Near(Published(), SlideColor(2)));
    EXPECT_TRUE(Near(form->Image1->Picture().Graphic()->ToImage().pixelColor(10, 10), SlideColor(2)));

    // The main window's keys and buttons move the show too.
    form->NextBtnClick(form->NextBtn);
    EXPECT_EQ(form->State.SlideNumber, 3);
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(3)));
    // A portrait slide fills the height, black beside it.
    form->NextBtnClick(form->NextBtn);
    EXPECT_EQ(show->Projector()->Picture().size(), QSize(240, 320).scaled(screen.size(), Qt::KeepAspectRatio));
    const QImage shot = show->Projector()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, shot.height() / 2), QColor(Qt::black));

    // Blanking is the projector's alone.
    Press(show->Projector(), Qt::Key_B);
    EXPECT_EQ(ProjectorCentre(), QColor(Qt::black));
    EXPECT_TRUE(Near(Published(), SlideColor(4)));
    Press(show->Projector(), Qt::Key_W);
    EXPECT_EQ(ProjectorCentre(), QColor(Qt::white));
    Press(show->Projector(), Qt::Key_Escape);  // back to the slide first
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(4)));
    ASSERT_EQ(form->RunningShow(), show);

    // A number and Enter jump.
    Press(show->Projector(), Qt::Key_2, Qt::NoModifier, "2");
    Press(show->Projector(), Qt::Key_Return);
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(Published(), SlideColor(2)));

    // Tab on one screen: the console instead of the slides, with the notes.
    Press(show->Projector(), Qt::Key_Tab);
    EXPECT_EQ(show->Placement(), (ShowPlacement{-1, 0}));
    PresenterConsole* console = show->Console();
    EXPECT_TRUE(console->isVisible());
    EXPECT_FALSE(show->Projector()->isVisible());
    EXPECT_EQ(console->PositionText(), "Slide 2 of 4");
    EXPECT_EQ(console->NotesText(), QString::fromUtf8("Grüße – 日本語 ✓"));
    Press(console, Qt::Key_End);
    EXPECT_EQ(console->PositionText(), "Slide 4 of 4");
    EXPECT_EQ(console->NextText(), "End of presentation");
    EXPECT_EQ(console->NotesText(), "");
    Press(console, Qt::Key_Home);
    EXPECT_EQ(console->NotesText(), "Welcome everyone");
}

TEST_F(SlideShowTest, ADeckIsDrawnFromItsPdfWithTheNotesOfItsPdfpcFile) {
    TempDir talk;
    const std::string pdf = talk.File("lecture.pdf");
    std::vector<testpdfs::Page> pages;
    for (int n = 1; n <= 2; ++n)
        pages.push_back({QSizeF(160, 90), [n](QPainter& p, QSizeF size) { p.fillRect(QRectF(QPointF(), size), SlideColor(n)); }});
    testpdfs::WritePdf(pdf, pages);
    talk.Write("lecture.pdfpc", R"({"pdfpcFormat":2,"pages":[{"idx":1,"label":"2","overlay":0,"note":"Zweite Seite – ✓"}]})");
    form->OpenSeries(pdf);
    ASSERT_TRUE(PumpUntil([&] { return !form->Decks->Busy(); }, std::chrono::seconds(30)));
    form->StartSlideShow(false);
    SlideShow* show = form->RunningShow();
    ASSERT_NE(show, nullptr);
    // Drawn afresh at the screen's size from the PDF, not from the cached
    // slide, which stands in only until the page is drawn.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QImage page = DrawSlide({{}, {}, DeckPdfOf(form->State.SlideBase.substr(0, form->State.SlideBase.rfind('/') + 1), pdf)}, 1, screen);
    EXPECT_EQ(page.size(), QSize(160, 90).scaled(screen, Qt::KeepAspectRatio));
    EXPECT_TRUE(PumpUntil([&] { return show->Projector()->Picture() == page; }));
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(1)));
    Press(show->Projector(), Qt::Key_Tab);
    Press(show->Console(), Qt::Key_Right);
    EXPECT_EQ(show->Console()->PositionText(), "Slide 2 of 2");
    EXPECT_EQ(show->Console()->NotesText(), QString::fromUtf8("Zweite Seite – ✓"));
}

TEST_F(SlideShowTest, PointerHidesAfterTwoSecondsWithoutMovement) {
    form->StartSlideShow(true);
    ShowWindow* projector = form->RunningShow()->Projector();
    auto move = [&](QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, projector->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(projector, &event);
    };
    move(QPoint(10, 10));
    EXPECT_FALSE(projector->PointerHidden());
    PumpUntil([] { return false; }, std::chrono::milliseconds(ShowWindow::kPointerHideMs / 4));
    EXPECT_FALSE(projector->PointerHidden());
    EXPECT_TRUE(PumpUntil([&] { return projector->PointerHidden(); }, std::chrono::seconds(5)));
    move(QPoint(20, 20));
    EXPECT_FALSE(projector->PointerHidden());
}

TEST_F(SlideShowTest, PreparesTheNeighboursAndHoldsNoMore) {
    form->StartSlideShow(false);
    SlideShow* show = form->RunningShow();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The next slide is drawn before it is asked for.
    EXPECT_TRUE(PumpUntil([&] { return show->Pictures().Ready(2, screen); }));
    for (int i = 0; i < 3; ++i) form->NextBtnClick(form->NextBtn);
    for (int i = 0; i < 3; ++i) form->PriorBtnClick(form->PriorBtn);
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_LE(show->Pictures().Held(), 3);
    EXPECT_TRUE(show->Pictures().Ready(1, screen));
}

TEST_F(SlideShowTest, CaptureModeEndsTheShowAndHasNone) {
    QImage desktop(320, 200, QImage::Format_RGB32);
    desktop.fill(Qt::darkCyan);
    screen->picture = desktop;
    form->StartSlideShow(false);
    ASSERT_NE(form->RunningShow(), nullptr);
    CloseOptions("3", form->HttpServer1->Port(), true);
    form->OptionsClick(form->Options);
    EXPECT_EQ(form->RunningShow(), nullptr);
    EXPECT_FALSE(form->ShowStartBtn->Enabled());
    Press(form->Handle(), Qt::Key_F5);
    EXPECT_EQ(form->RunningShow(), nullptr);
}

}  // namespace
