// The talk's pointer and ink: kept with each slide of the series, told to
// its watchers, never on a shared screen.
#include <gtest/gtest.h>

#include <vector>

#include "Presentation.h"
#include "TestSupport.h"

namespace {

// Keeps the kinds of change in the order they were told, so tests can check both what was reported
// and what was not.
class Heard : public TalkWatcher {
public:
    void TalkChanged(TalkChange change) override { changes.push_back(change); }
    std::vector<TalkChange> changes;
};

class TalkInkTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 3; ++n) dir.Write("Slide" + std::to_string(n) + ".jpg", "x");
        talk.SetSlideBase(dir.Path() + "Slide");
        talk.SetSlideExt(".jpg");
        talk.SetSlideNumber(1);
        talk.SeriesOpened({});
        talk.Watch(&heard);
        // Whatever was told during set-up is dropped, so each test counts from an empty list.
        heard.changes.clear();
    }
    TempDir dir;
    Presentation talk;
    Heard heard;
};

InkPoint P(int x, int y) { return {static_cast<uint16_t>(x), static_cast<uint16_t>(y)}; }

}  // namespace

TEST_F(TalkInkTest, InkStaysWithItsSlideWhenThePresenterStepsAwayAndBack) {
    const uint32_t id = talk.BeginStroke(InkTool::Pen, P(100, 100));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(talk.LastInk().kind, InkChange::Kind::Begin);
    talk.ExtendStroke(id, std::vector{P(500, 500)});
    EXPECT_EQ(talk.LastInk().kind, InkChange::Kind::More);
    EXPECT_EQ(heard.changes, (std::vector{TalkChange::Ink, TalkChange::Ink}));

    ASSERT_TRUE(talk.Next());
    EXPECT_TRUE(talk.Ink().Empty()) << "the next slide has its own ink";
    // The id belongs to the stroke on slide 1, which the step has ended. The call must neither
    // lengthen that stroke nor draw on slide 2, so slide 1 keeps its two points.
    talk.ExtendStroke(id, std::vector{P(900, 900)});
    EXPECT_EQ(talk.InkOf(1).Strokes()[0].points.size(), 2u) << "a step ends the stroke";
    ASSERT_TRUE(talk.Back());
    ASSERT_EQ(talk.Ink().Strokes().size(), 1u);
    EXPECT_EQ(talk.Ink().Strokes()[0].points, (std::vector{P(100, 100), P(500, 500)}));

    talk.UndoStroke();
    EXPECT_TRUE(talk.Ink().Empty());
    talk.BeginStroke(InkTool::Highlighter, P(1, 1));
    talk.ClearInk();
    // Clearing is told as a whole new state without strokes, so a watcher needs no separate kind
    // for it.
    EXPECT_EQ(talk.LastInk().kind, InkChange::Kind::Whole);
    EXPECT_TRUE(talk.Ink().Empty());

    talk.BeginStroke(InkTool::Pen, P(1, 1));
    // Opening a series drops the ink even though the slide files are the same ones as before.
    talk.SeriesOpened({});
    EXPECT_TRUE(talk.Ink().Empty()) << "another series has other slides";
}

TEST_F(TalkInkTest, ThePointerIsToldWhenItMovesAndGoesWithAStep) {
    talk.PointAt(P(5000, 5000));
    talk.PointAt(P(5000, 5000));
    ASSERT_EQ(talk.Pointer(), P(5000, 5000));
    EXPECT_EQ(heard.changes, std::vector{TalkChange::Pointer}) << "the same place is not told again";
    talk.PointerGone();
    talk.PointerGone();
    EXPECT_FALSE(talk.Pointer());
    // Four calls, two changes: one for the pointer's arrival and one for its going. Repeats of
    // either are silent.
    EXPECT_EQ(heard.changes.size(), 2u);
    talk.PointAt(P(1, 1));
    talk.Next();
    EXPECT_FALSE(talk.Pointer()) << "it pointed at the slide left";
}

TEST_F(TalkInkTest, NothingIsDrawnOnASharedScreen) {
    // Drawn before the capture begins, so the empty ink at the end shows that the slide's stroke
    // is hidden there, not that there was none.
    talk.BeginStroke(InkTool::Pen, P(1, 1));
    talk.EnterCapture(dir.Path() + "Capture", ".jpg");
    talk.SetCaptureMode(true);
    heard.changes.clear();
    // 0 is the answer for "no stroke begun"; real ids start above it.
    EXPECT_EQ(talk.BeginStroke(InkTool::Pen, P(1, 1)), 0u);
    talk.PointAt(P(1, 1));
    talk.UndoStroke();
    talk.ClearInk();
    EXPECT_TRUE(heard.changes.empty());
    EXPECT_TRUE(talk.Ink().Empty());
}
