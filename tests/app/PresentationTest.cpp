// The talk's one state: steps, jumps, blanking and the timer, through the
// keys every window shares, over a real series of slide files.
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <Qt>
#include <map>
#include <sstream>
#include <vector>

#include "PresenterFixture.h"
#include "Presentation.h"
#include "TalkKeys.h"

namespace {

struct Recorder : TalkWatcher {
    std::vector<TalkChange> heard;
    void TalkChanged(TalkChange change) override { heard.push_back(change); }
};

class PresentationTest : public ::testing::Test {
protected:
    // Slides first..last in the folder, the talk on `at`.
    void Series(int first, int last, int at) {
        for (int n = first; n <= last; ++n) MakeSlide(dir.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n));
        talk.SetSlideBase(dir.File("Slide"));
        talk.SetSlideExt(".jpg");
        talk.SetSlideNumber(at);
        talk.SeriesOpened({});
    }
    TempDir dir;
    Presentation talk;
    TalkKeys keys{talk};
};

// A key by name: digits, named keys, or a typed character.
void Type(TalkKeys& keys, const std::string& sequence, std::vector<KeyOutcome>* outcomes = nullptr) {
    static const std::map<std::string, int> named{
        {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left},   {"Down", Qt::Key_Down},       {"Up", Qt::Key_Up},
        {"PgDn", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp}, {"Space", Qt::Key_Space},  {"Enter", Qt::Key_Return},
        {"KpEnter", Qt::Key_Enter}, {"Back", Qt::Key_Backspace}, {"N", Qt::Key_N},        {"P", Qt::Key_P},
        {"Home", Qt::Key_Home},   {"End", Qt::Key_End},     {"B", Qt::Key_B},             {"W", Qt::Key_W},
        {"Esc", Qt::Key_Escape},  {"Tab", Qt::Key_Tab},     {"X", Qt::Key_X},
        {"T", Qt::Key_T},         {"R", Qt::Key_R},
    };
    std::istringstream words(sequence);
    for (std::string word; words >> word;) {
        KeyOutcome outcome;
        if (word.size() == 1 && std::isdigit(static_cast<unsigned char>(word[0])))
            outcome = keys.Press(Qt::Key_0 + (word[0] - '0'), word);
        else if (word == "." || word == ",")
            outcome = keys.Press(0, word);  // a layout whose key for it Qt cannot name
        else
            outcome = keys.Press(named.at(word), {});
        if (outcomes) outcomes->push_back(outcome);
    }
}

TEST_F(PresentationTest, KeySequencesGiveTheSlideAndTheBlanking) {
    struct Case {
        const char* keys;
        int slide;
        Blanking blanking;
    } cases[] = {
        {"", 1, Blanking::None},
        {"Right Down PgDn Space Enter N", 7, Blanking::None},
        {"Right Right Left Up PgUp Back P", 1, Blanking::None},
        {"End", 10, Blanking::None},
        {"End Right Right", 10, Blanking::None},          // past the end: stays
        {"Left Left Home Left", 1, Blanking::None},       // before the start: stays
        {"7 Enter", 7, Blanking::None},
        {"7 KpEnter", 7, Blanking::None},
        {"4 2 Enter", 10, Blanking::None},                // past the end: the last
        {"0 Enter", 1, Blanking::None},                   // before the start: the first
        {"3 Right", 2, Blanking::None},                   // digits then a step: the step only
        {"3 X Enter", 2, Blanking::None},                 // another key forgets the digits
        {"9 9 9 9 9 9 9 9 9 Enter", 10, Blanking::None},  // too many digits: still a number
        {"B", 1, Blanking::Black},
        {"B B", 1, Blanking::None},
        {"W", 1, Blanking::White},
        {"B W", 1, Blanking::White},
        {".", 1, Blanking::Black},
        {", ,", 1, Blanking::None},
        {"B Right Right", 3, Blanking::Black},            // blanked, the talk still steps
        {"B Esc", 1, Blanking::None},                     // Esc first brings the slide back
        {"Right 5 Enter B 2 Enter Esc", 2, Blanking::None},
    };
    for (const Case& c : cases) {
        Series(1, 10, 1);
        talk.SetBlanking(Blanking::None);
        TalkKeys typing(talk);
        Type(typing, c.keys);
        EXPECT_EQ(talk.State().SlideNumber, c.slide) << c.keys;
        EXPECT_EQ(talk.CurrentBlanking(), c.blanking) << c.keys;
    }
}

TEST_F(PresentationTest, EscLeavesTheShowOnlyWithTheSlideOnTheProjector) {
    Series(1, 3, 1);
    std::vector<KeyOutcome> outcomes;
    Type(keys, "B Esc Esc Tab X", &outcomes);
    EXPECT_EQ(outcomes, (std::vector<KeyOutcome>{KeyOutcome::Done, KeyOutcome::Done, KeyOutcome::LeaveShow,
                                                 KeyOutcome::SwapScreens, KeyOutcome::Ignored}));
}

TEST_F(PresentationTest, InkKeysChooseModesUndoAndClearOnlyWhereTheShowTakesThem) {
    Series(1, 3, 1);
    struct Press {
        int key;
        bool control;
        KeyOutcome outcome;
        InkMode mode;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    } cases[] = {
        {"L D H choose, the same again ends",
         {{Qt::Key_L, false, KeyOutcome::InkMode, InkMode::Pointer},
          {Qt::Key_D, false, KeyOutcome::InkMode, InkMode::Pen},
          {Qt::Key_H, false, KeyOutcome::InkMode, InkMode::Highlighter},
          {Qt::Key_H, false, KeyOutcome::InkMode, InkMode::None}}},
        {"Esc ends a mode, then leaves",
         {{Qt::Key_D, false, KeyOutcome::InkMode, InkMode::Pen},
          {Qt::Key_Escape, false, KeyOutcome::InkMode, InkMode::None},
          {Qt::Key_Escape, false, KeyOutcome::LeaveShow, InkMode::None}}},
        {"a step keeps the mode",
         {{Qt::Key_L, false, KeyOutcome::InkMode, InkMode::Pointer},
          {Qt::Key_Right, false, KeyOutcome::Done, InkMode::Pointer}}},
        {"Z alone is nothing, Ctrl+Z undoes, C clears",
         {{Qt::Key_Z, false, KeyOutcome::Ignored, InkMode::None},
          {Qt::Key_Z, true, KeyOutcome::Done, InkMode::None},
          {Qt::Key_C, false, KeyOutcome::Done, InkMode::None}}},
    };
    for (const Case& c : cases) {
        TalkKeys show(talk);
        show.TakeInkKeys();
        for (const Press& p : c.presses) {
            EXPECT_EQ(show.Press(p.key, {}, p.control), p.outcome) << c.what << " " << p.key;
            EXPECT_EQ(show.Mode(), p.mode) << c.what << " " << p.key;
        }
    }
    // Undo and clear change the slide's ink.
    talk.GoTo(1);
    TalkKeys show(talk);
    show.TakeInkKeys();
    for (int i = 0; i < 3; ++i) {
        talk.BeginStroke(InkTool::Pen, {uint16_t(1000 * i), 500});
        talk.EndStroke();
    }
    show.Press(Qt::Key_Z, {}, true);
    ASSERT_EQ(talk.Ink().Strokes().size(), 2u);
    EXPECT_EQ(talk.Ink().Strokes().back().points.front(), (InkPoint{1000, 500}));
    show.Press(Qt::Key_C, {});
    EXPECT_TRUE(talk.Ink().Empty());
    // The main window draws nothing: its keys leave L, D, H, C alone and Esc leaves.
    talk.BeginStroke(InkTool::Pen, {100, 100});
    talk.EndStroke();
    TalkKeys window(talk);
    for (const int key : {Qt::Key_L, Qt::Key_D, Qt::Key_H, Qt::Key_C}) EXPECT_EQ(window.Press(key, {}), KeyOutcome::Ignored);
    EXPECT_EQ(window.Press(Qt::Key_Z, {}, true), KeyOutcome::Ignored);
    EXPECT_EQ(window.Mode(), InkMode::None);
    EXPECT_EQ(talk.Ink().Strokes().size(), 1u);
    EXPECT_EQ(window.Press(Qt::Key_Escape, {}), KeyOutcome::LeaveShow);
}

TEST_F(PresentationTest, ASeriesThatDoesNotBeginAtOneJumpsWithinItsFiles) {
    Series(5, 8, 6);
    Type(keys, "Home");
    EXPECT_EQ(talk.State().SlideNumber, 5);
    Type(keys, "2 Enter");
    EXPECT_EQ(talk.State().SlideNumber, 5);
    Type(keys, "End");
    EXPECT_EQ(talk.State().SlideNumber, 8);
    EXPECT_EQ(talk.LastSlide(), 8);
    // A deck still rendering grows: the end is found again.
    MakeSlide(dir.File("Slide9.jpg"), Qt::red);
    EXPECT_EQ(talk.LastSlide(), 9);
    Type(keys, "End");
    EXPECT_EQ(talk.State().SlideNumber, 9);
}

TEST_F(PresentationTest, WatchersHearEachChangeViewsBeforeThePublisher) {
    Series(1, 3, 1);
    Recorder view, publisher;
    std::vector<std::string> order;
    struct Named : TalkWatcher {
        std::vector<std::string>& order;
        std::string name;
        Named(std::vector<std::string>& o, std::string n) : order(o), name(std::move(n)) {}
        void TalkChanged(TalkChange) override { order.push_back(name); }
    } first(order, "publisher"), second(order, "view");
    talk.SetPublisher(&first);
    talk.Watch(&second);
    talk.Watch(&view);
    talk.Next();
    // The timer starts with the first step, then the step itself.
    EXPECT_EQ(order, (std::vector<std::string>{"view", "publisher", "view", "publisher"}));
    talk.Next();   // to 3
    talk.Next();   // no slide 4: nothing moves, nobody hears
    talk.ToggleBlanking(Blanking::Black);
    talk.SetBlanking(Blanking::Black);  // no change
    talk.SetViewers(4);
    talk.Unwatch(&view);
    talk.Prior();
    EXPECT_EQ(view.heard, (std::vector<TalkChange>{TalkChange::Clock, TalkChange::Step, TalkChange::Step,
                                                   TalkChange::Blanking, TalkChange::Viewers}));
    talk.SetPublisher(nullptr);
}

TEST_F(PresentationTest, PublisherErrorsReachTheCallerAfterTheViewsMoved) {
    // Prior onto a missing file: the number is lowered and the error is the
    // publisher's, as the main window's Prior has always done.
    Series(3, 4, 4);
    Recorder view;
    struct Failing : TalkWatcher {
        Presentation& talk;
        explicit Failing(Presentation& t) : talk(t) {}
        void TalkChanged(TalkChange change) override {
            if (change == TalkChange::Step && !FileExists(talk.SlideFile(talk.State().SlideNumber)))
                throw std::runtime_error("Cannot open file");
        }
    } publisher(talk);
    talk.Watch(&view);
    talk.SetPublisher(&publisher);
    talk.Prior();
    EXPECT_EQ(talk.State().SlideNumber, 3);
    EXPECT_THROW(talk.Prior(), std::runtime_error);
    EXPECT_EQ(talk.State().SlideNumber, 2);
    EXPECT_EQ(view.heard.back(), TalkChange::Step);
    talk.SetPublisher(nullptr);
}

TEST_F(PresentationTest, TimerStartsWithTheFirstStepPausesAndResets) {
    Series(1, 3, 1);
    EXPECT_FALSE(talk.TimerStarted());
    EXPECT_EQ(talk.ElapsedMs(), 0);
    QThread::msleep(30);
    EXPECT_EQ(talk.ElapsedMs(), 0);  // not before the first step
    talk.Next();
    EXPECT_TRUE(talk.TimerStarted());
    QThread::msleep(30);
    Type(keys, "T");  // pause
    const int64_t paused = talk.ElapsedMs();
    EXPECT_GE(paused, 30);
    QThread::msleep(30);
    EXPECT_EQ(talk.ElapsedMs(), paused);
    Type(keys, "T");  // resume
    QThread::msleep(30);
    EXPECT_GE(talk.ElapsedMs(), paused + 30);
    Type(keys, "R");
    EXPECT_FALSE(talk.TimerStarted());
    EXPECT_EQ(talk.ElapsedMs(), 0);
    talk.Next();  // the next step starts it again
    EXPECT_TRUE(talk.TimerStarted());
}

}  // namespace
