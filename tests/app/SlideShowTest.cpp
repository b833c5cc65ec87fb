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
#include "InkedSlide.h"
#include <QPushButton>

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

// The console on the one offscreen screen (Tab), on the portrait slide 4:
// its picture stands in the middle of a wider box, black beside it.
class ConsoleInkTest : public SlideShowTest {
protected:
    void SetUp() override {
        SlideShowTest::SetUp();
        form->StartSlideShow(false);
        show = form->RunningShow();
        ASSERT_NE(show, nullptr);
        Press(show->Projector(), Qt::Key_Tab);
        console = show->Console();
        ASSERT_TRUE(console->isVisible());
        Press(console, Qt::Key_End);
        slide = console->CurrentSlide();
        area = slide->SlideRect();
        ASSERT_FALSE(area.isEmpty());
        ASSERT_LT(area.width() + 20, slide->width()) << "the slide is narrower than its box";
    }
    // The point of the console's slide at fractions fx, fy of the picture.
    QPointF At(double fx, double fy) const { return {area.left() + fx * area.width(), area.top() + fy * area.height()}; }
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseButtonPress ? Qt::MouseButtons(button)
                                                                         : buttons;
        buttons = held;
        QMouseEvent event(type, at, slide->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(slide, &event);
    }
    void Draw(std::initializer_list<QPointF> points) {
        auto p = points.begin();
        Mouse(QEvent::MouseButtonPress, *p, Qt::LeftButton);
        for (++p; p != points.end(); ++p) Mouse(QEvent::MouseMove, *p);
        Mouse(QEvent::MouseButtonRelease, *std::prev(points.end()), Qt::LeftButton);
    }
    const std::vector<InkStroke>& Strokes() const { return form->Talk.Ink().Strokes(); }
    // One ink unit is a ten-thousandth of the slide; a pixel of this small
    // picture is about 40 of them.
    static void ExpectAt(InkPoint got, int x, int y, const char* what) {
        EXPECT_NEAR(got.x, x, 60) << what;
        EXPECT_NEAR(got.y, y, 60) << what;
    }

    SlideShow* show = nullptr;
    PresenterConsole* console = nullptr;
    InkedSlide* slide = nullptr;
    QRect area;
    Qt::MouseButtons buttons;
};

// The reddest pixel within three rows of `at`: a thin line may fall between rows.
QColor Reddest(const QImage& image, QPointF at) {
    QColor best;
    for (int dy = -3; dy <= 3; ++dy) {
        const QColor c = image.pixelColor(int(at.x()), int(at.y()) + dy);
        if (!best.isValid() || c.red() - c.green() > best.red() - best.green()) best = c;
    }
    return best;
}

TEST_F(ConsoleInkTest, PenAndHighlighterDrawAtTheSlidesFractionsOnTheConsoleAndTheProjector) {
    Press(console, Qt::Key_D, Qt::NoModifier, "d");
    EXPECT_EQ(console->Mode(), InkMode::Pen);
    EXPECT_TRUE(console->PenButton()->isChecked());
    // Across the middle and on past the slide's right edge: the stroke keeps to the edge.
    Draw({At(0.25, 0.5), At(0.5, 0.5), At(0.75, 0.5), At(1.3, 0.5)});
    ASSERT_EQ(Strokes().size(), 1u);
    const InkStroke& line = Strokes()[0];
    EXPECT_EQ(line.tool, InkTool::Pen);
    ASSERT_EQ(line.points.size(), 4u);
    ExpectAt(line.points[0], 2500, 5000, "press");
    ExpectAt(line.points[1], 5000, 5000, "move");
    ExpectAt(line.points[2], 7500, 5000, "move");
    ExpectAt(line.points[3], 10000, 5000, "past the edge");
    // A press on the black beside the slide draws nothing.
    Draw({QPointF(area.left() / 2.0, area.center().y()), At(0.5, 0.2)});
    EXPECT_EQ(Strokes().size(), 1u);
    // The highlighter, down the slide from its top.
    Press(console, Qt::Key_H, Qt::NoModifier, "h");
    EXPECT_EQ(console->Mode(), InkMode::Highlighter);
    EXPECT_TRUE(console->HighlighterButton()->isChecked());
    EXPECT_FALSE(console->PenButton()->isChecked());
    Draw({At(0.5, 0.1), At(0.5, 0.3)});
    ASSERT_EQ(Strokes().size(), 2u);
    EXPECT_EQ(Strokes()[1].tool, InkTool::Highlighter);
    ExpectAt(Strokes()[1].points.front(), 5000, 1000, "highlighter's start");
    ExpectAt(Strokes()[1].points.back(), 5000, 3000, "highlighter's end");

    // The console's picture shows them, the slide's own picture stays as it was.
    const QColor paper = SlideColor(4);
    const QImage drawn = slide->grab().toImage();
    EXPECT_GT(Reddest(drawn, At(0.5, 0.5)).red(), paper.red() + 60);
    EXPECT_TRUE(Near(drawn.pixelColor(At(0.5, 0.7).toPoint()), paper, 16));
    EXPECT_TRUE(Near(slide->Picture().pixelColor(slide->Picture().width() / 2, slide->Picture().height() / 2), paper, 16));
    EXPECT_TRUE(Near(Published(), paper)) << "slide.jpg has no ink";

    // Tab: the projector draws the same strokes at the same places of its larger slide.
    Press(console, Qt::Key_Tab);
    ShowWindow* projector = show->Projector();
    ASSERT_TRUE(projector->isVisible());
    const QRect big = projector->SlideRect();
    auto onProjector = [&](double fx, double fy) { return QPointF(big.left() + fx * big.width(), big.top() + fy * big.height()); };
    const QImage shot = projector->grab().toImage();
    const InkLook pen = LookOf(InkTool::Pen), marker = LookOf(InkTool::Highlighter);
    for (const double fx : {0.3, 0.5, 0.7, 0.98})
        EXPECT_GT(Reddest(shot, onProjector(fx, 0.5)).red(), paper.red() + 60) << "pen at " << fx;
    EXPECT_TRUE(Near(Reddest(shot, onProjector(0.5, 0.5)), QColor(pen.red, pen.green, pen.blue), 90));
    const QColor blended(int(marker.red * marker.opacity + paper.red() * (1 - marker.opacity)),
                         int(marker.green * marker.opacity + paper.green() * (1 - marker.opacity)),
                         int(marker.blue * marker.opacity + paper.blue() * (1 - marker.opacity)));
    EXPECT_TRUE(Near(shot.pixelColor(onProjector(0.5, 0.2).toPoint()), blended, 16))
        << shot.pixelColor(onProjector(0.5, 0.2).toPoint()).name().toStdString();
    for (const auto& [fx, fy] : {std::pair{0.1, 0.5}, {0.5, 0.7}, {0.6, 0.2}, {0.5, 0.4}})
        EXPECT_TRUE(Near(shot.pixelColor(onProjector(fx, fy).toPoint()), paper, 16)) << fx << "," << fy;
    EXPECT_TRUE(Near(projector->Picture().pixelColor(projector->Picture().width() / 2, projector->Picture().height() / 2),
                     paper, 16))
        << "the projector's picture has no ink in it";

    // Undo and clear, by key on the projector: the marks go from its pixels.
    Press(projector, Qt::Key_Z, Qt::ControlModifier, "\x1a");
    EXPECT_EQ(Strokes().size(), 1u);
    EXPECT_TRUE(Near(projector->grab().toImage().pixelColor(onProjector(0.5, 0.2).toPoint()), paper, 16));
    Press(projector, Qt::Key_Z, Qt::NoModifier, "z");
    EXPECT_EQ(Strokes().size(), 1u) << "Z alone is no undo";
    Press(projector, Qt::Key_C, Qt::NoModifier, "c");
    EXPECT_TRUE(Strokes().empty());
    EXPECT_LT(Reddest(projector->grab().toImage(), onProjector(0.5, 0.5)).red(), paper.red() + 20);
    // The ink stays with its slide: away and back, it is there again.
    form->Talk.BeginStroke(InkTool::Pen, {5000, 5000});
    form->Talk.EndStroke();
    Press(projector, Qt::Key_Home);
    EXPECT_TRUE(Strokes().empty());
    Press(projector, Qt::Key_End);
    EXPECT_EQ(Strokes().size(), 1u);
}

TEST_F(ConsoleInkTest, ButtonsChooseModesUndoAndClearAndEscEndsAModeFirst) {
    struct Step {
        const char* what;
        std::function<void()> act;
        InkMode mode;
    } steps[] = {
        {"Pen button", [&] { console->PenButton()->click(); }, InkMode::Pen},
        {"Pen button again", [&] { console->PenButton()->click(); }, InkMode::None},
        {"Highlighter button", [&] { console->HighlighterButton()->click(); }, InkMode::Highlighter},
        {"Pointer button", [&] { console->PointerButton()->click(); }, InkMode::Pointer},
        {"L", [&] { Press(console, Qt::Key_L, Qt::NoModifier, "l"); }, InkMode::None},
        {"L again", [&] { Press(console, Qt::Key_L, Qt::NoModifier, "l"); }, InkMode::Pointer},
        {"D", [&] { Press(console, Qt::Key_D, Qt::NoModifier, "d"); }, InkMode::Pen},
        {"Esc", [&] { Press(console, Qt::Key_Escape); }, InkMode::None},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(console->Mode(), step.mode) << step.what;
        EXPECT_EQ(slide->Mode(), step.mode) << step.what;
        EXPECT_EQ(console->PointerButton()->isChecked(), step.mode == InkMode::Pointer) << step.what;
        EXPECT_EQ(console->PenButton()->isChecked(), step.mode == InkMode::Pen) << step.what;
        EXPECT_EQ(console->HighlighterButton()->isChecked(), step.mode == InkMode::Highlighter) << step.what;
    }
    EXPECT_EQ(form->RunningShow(), show) << "Esc ended the mode, not the show";

    console->PenButton()->click();
    for (int i = 0; i < 3; ++i) Draw({At(0.2, 0.2 + i * 0.2), At(0.8, 0.2 + i * 0.2)});
    ASSERT_EQ(Strokes().size(), 3u);
    console->UndoButton()->click();
    ASSERT_EQ(Strokes().size(), 2u);
    ExpectAt(Strokes().back().points.front(), 2000, 4000, "the last one left");
    console->ClearButton()->click();
    EXPECT_TRUE(Strokes().empty());
    // Blanked in a mode: Esc ends the mode, then brings the slide back, then leaves.
    Press(console, Qt::Key_B);
    Press(console, Qt::Key_Escape);
    EXPECT_EQ(console->Mode(), InkMode::None);
    EXPECT_EQ(form->Talk.CurrentBlanking(), Blanking::Black);
    Press(console, Qt::Key_Escape);
    EXPECT_EQ(form->Talk.CurrentBlanking(), Blanking::None);
    Press(console, Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return form->RunningShow() == nullptr; }));
}

TEST_F(ConsoleInkTest, PointerModeFollowsTheMouseOverTheSlideOnly) {
    Press(console, Qt::Key_L, Qt::NoModifier, "l");
    Mouse(QEvent::MouseMove, At(0.3, 0.6));
    ASSERT_TRUE(form->Talk.Pointer());
    ExpectAt(*form->Talk.Pointer(), 3000, 6000, "over the slide");
    EXPECT_EQ(show->Projector()->Dot(), form->Talk.Pointer());
    EXPECT_EQ(slide->Dot(), form->Talk.Pointer());
    Mouse(QEvent::MouseMove, At(0.9, 0.1));
    ExpectAt(*form->Talk.Pointer(), 9000, 1000, "moved");
    // Over the black beside the slide: gone at once, on every screen.
    Mouse(QEvent::MouseMove, QPointF(area.left() / 2.0, area.center().y()));
    EXPECT_FALSE(form->Talk.Pointer());
    EXPECT_FALSE(show->Projector()->Dot());
    Mouse(QEvent::MouseMove, At(0.5, 0.5));
    EXPECT_TRUE(form->Talk.Pointer());
    // Leaving the slide's widget, or the mode ending, takes it away too.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(slide, &leave);
    EXPECT_FALSE(form->Talk.Pointer());
    Mouse(QEvent::MouseMove, At(0.5, 0.5));
    EXPECT_TRUE(form->Talk.Pointer());
    Press(console, Qt::Key_Escape);
    EXPECT_FALSE(form->Talk.Pointer());
    // Without a mode the mouse points at nothing.
    Mouse(QEvent::MouseMove, At(0.5, 0.5));
    Mouse(QEvent::MouseButtonPress, At(0.5, 0.5), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At(0.5, 0.5), Qt::LeftButton);
    EXPECT_FALSE(form->Talk.Pointer());
    EXPECT_TRUE(Strokes().empty());
    // The show ended from the main window while pointing: the dot goes with it.
    Press(console, Qt::Key_L, Qt::NoModifier, "l");
    Mouse(QEvent::MouseMove, At(0.4, 0.4));
    ASSERT_TRUE(form->Talk.Pointer());
    Press(form->Handle(), Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return form->RunningShow() == nullptr; }));
    EXPECT_FALSE(form->Talk.Pointer());
}

TEST_F(ConsoleInkTest, TheProjectorsDotIsDrawnWhereThePointerIsAndGoesAfterAWhile) {
    Press(console, Qt::Key_Tab);
    ShowWindow* projector = show->Projector();
    ASSERT_TRUE(projector->isVisible());
    const QRect big = projector->SlideRect();
    const QPoint spot(big.left() + big.width() * 7 / 10, big.top() + big.height() * 3 / 10);
    const QColor dot(kPointerLook.red, kPointerLook.green, kPointerLook.blue), paper = SlideColor(4);
    auto colourAtSpot = [&] { return projector->grab().toImage().pixelColor(spot); };
    form->Talk.PointAt({7000, 3000});
    EXPECT_TRUE(Near(colourAtSpot(), dot, 16)) << colourAtSpot().name().toStdString();
    form->Talk.PointerGone();
    EXPECT_TRUE(Near(colourAtSpot(), paper, 16)) << "gone at once";
    form->Talk.PointAt({7000, 3000});
    EXPECT_TRUE(Near(colourAtSpot(), dot, 16));
    // Still, it goes by itself; the talk's pointer is still there.
    EXPECT_TRUE(PumpUntil([&] { return !projector->Dot(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(Near(colourAtSpot(), paper, 16));
    EXPECT_TRUE(form->Talk.Pointer());
    // A step takes the dot away; blanking hides it.
    form->Talk.PointAt({7010, 3000});  // moved a little: shown again
    Press(projector, Qt::Key_B);
    EXPECT_EQ(colourAtSpot(), QColor(Qt::black));
    Press(projector, Qt::Key_B);
    EXPECT_TRUE(Near(colourAtSpot(), dot, 16));
    Press(projector, Qt::Key_Left);
    EXPECT_FALSE(projector->Dot());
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
