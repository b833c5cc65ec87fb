#pragma once
// The talk: the series on show and its slide, its notes, the projector's
// blanking, the clock and the viewers. One object for the run. The main window, the slide
// show, the presenter console and publishing watch it and ask it to change,
// so a step from any of them moves them all.
#include <QElapsedTimer>
#include <cstdint>
#include <string>
#include <vector>

#include <map>
#include <optional>
#include <span>

#include "Ink.h"
#include "SlideNotes.h"

// The presenter's state for the whole run. Only the talk changes it, when
// asked through its methods; everyone else reads it.
struct PresenterState {
    int SlideNumber = 0;
    std::string SlideBase;
    std::string SlideExt;
    std::string ProgramDir;         // ends in "/"
    std::string ProgramDirNoSlash;  // the same without it
    bool PublishBusy = false;
    bool CaptureMode = false;
    int ViewerCount = 0;
};

// What the projector shows instead of the slide.
enum class Blanking { None, Black, White };

// What a watcher hears about.
enum class TalkChange {
    Step,      // the slide number moved by a step or a jump
    Series,    // a new series (or deck) is on show
    Blanking,  // the projector was blanked or shows the slide again
    Viewers,   // the number of viewers changed
    Clock,     // the timer started, paused, resumed or was reset
    NewTalk,   // the presenter began a new talk: its history starts again
    Notes,     // the series' notes were read again (a deck's, once rendered)
    Capture,   // capture mode began or ended, or a capture tick wrote the other file
    Pointer,   // the presenter's pointer moved over the slide on show, or left it
    Ink,       // the ink on the slide on show changed (LastInk() says how)
};

// What a step does when the slide it moved to cannot be read (a missing or
// broken file): the main window's buttons keep the step and show the error,
// every other way of stepping takes it back, so the projector, the viewers
// and the phone stay on the slide they had.
enum class OnUnreadable { Stay, TakeBack };

class TalkWatcher {
public:
    // Views must not raise; the publisher may (its errors reach the step's caller).
    virtual void TalkChanged(TalkChange change) = 0;

protected:
    ~TalkWatcher() = default;
};

class Presentation {
public:
    const PresenterState& State() const { return state_; }

    // Set once at start: the folder of the published files.
    void SetProgramDir(const std::string& dir);
    // The main window's choice of a series, step by step as it makes it;
    // the views hear of the new series once it is opened (SeriesOpened).
    void SetSlideBase(std::string base) { state_.SlideBase = std::move(base); }
    void SetSlideExt(std::string ext) { state_.SlideExt = std::move(ext); }
    void SetSlideNumber(int n) { state_.SlideNumber = n; }
    // The deck the series being chosen was rendered from (empty for a JPEG
    // series) and its slides still rendering: known before the series'
    // first publish, whose text is read from the deck.
    void SetSeriesDeck(std::string deck, int deckSlides) {
        deck_ = std::move(deck);
        deckSlides_ = deck_.empty() ? 0 : deckSlides;
    }
    // Set while slide.jpg is being rewritten.
    void SetPublishBusy(bool busy) { state_.PublishBusy = busy; }

    // Capture mode: the screen is published, not slides. Entering names the
    // capture files' base and starts at file 1; each tick writes the other
    // file. Watchers hear TalkChange::Capture.
    void SetCaptureMode(bool on);
    bool Capturing() const { return state_.CaptureMode; }
    void EnterCapture(std::string base, std::string ext);
    void CaptureTick();

    // Views hear of each change before the publisher, whose failure (a
    // missing slide file, a full disk) must not keep the projector behind.
    void Watch(TalkWatcher* view);
    void Unwatch(TalkWatcher* view);
    // The one watcher that publishes; heard last.
    void SetPublisher(TalkWatcher* publisher) { publisher_ = publisher; }

    // The file of slide `n` of the series on show.
    std::string SlideFile(int n) const;
    // Whether slide `n` of the series is there to show.
    bool HasSlide(int n) const;
    // The number of the last slide of the series (0 without one): the end of
    // the run of files from the current one up. Decks still rendering grow.
    int LastSlide() const;
    // The deck the series was rendered from; empty for a JPEG series.
    const std::string& Deck() const { return deck_; }
    // The folder of the series' slide files, ending in "/".
    std::string SeriesFolder() const;
    // A number that changes each time another series is opened.
    int SeriesCount() const { return seriesCount_; }

    // The speaker notes of slide `n`; empty when it has none.
    const std::string& Notes(int n) const { return notes_.For(n); }
    // Reads the series' notes again (a deck's are written while it renders).
    void ReloadNotes();

    // The series on show was replaced (the main window chose it and has
    // published it already): views show it from its current slide. A deck
    // still rendering names how many slides it will have: those are there
    // to go to before their files are written.
    void SeriesOpened(const std::string& deck, int deckSlides = 0);
    // The deck's rendering ended: its slides are the files it wrote.
    void DeckRendered() { deckSlides_ = 0; }
    // Whether slide `n` belongs to the deck but its file is not written yet.
    bool NotYetRendered(int n) const;

    // Next: one up when that slide exists. Prior: the main window's button,
    // one down unless at 1 (a missing file there is the publisher's error
    // and the number stays moved). Back: one down within the series, never
    // below its first slide. GoTo: slide `n` kept within the series. Each
    // returns whether the slide number moved; in capture mode none moves.
    bool Next(OnUnreadable unreadable = OnUnreadable::TakeBack);
    bool Prior();
    bool Back();
    bool GoTo(int n);

    // Blanks the projector (the viewers keep the slide); the same again shows
    // the slide.
    void ToggleBlanking(Blanking blanking);
    void SetBlanking(Blanking blanking);
    Blanking CurrentBlanking() const { return blanking_; }

    // The talk's timer starts with the first step; it can be paused and reset.
    bool TimerStarted() const { return started_; }
    bool TimerPaused() const { return paused_; }
    int64_t ElapsedMs() const;
    void ToggleTimerPause();
    void ResetTimer();
    // Begins a new talk on the slide on show: the timer starts again and
    // the audience's history begins here.
    void NewTalk();

    int Viewers() const { return state_.ViewerCount; }
    void SetViewers(int count);

    // The presenter's pointer over the slide on show, as a fraction of it;
    // nothing once it left. Only slides are pointed at, not a shared screen.
    void PointAt(InkPoint at);
    void PointerGone();
    const std::optional<InkPoint>& Pointer() const { return pointer_; }

    // Ink on the slide on show, kept with its slide for the series: it is
    // there again when the presenter steps back to it. BeginStroke returns
    // the new stroke's id, 0 when nothing can be drawn on (a shared screen,
    // no slide, too many strokes); points go to that stroke until it ends
    // or the slide changes. Watchers hear TalkChange::Ink with each change.
    uint32_t BeginStroke(InkTool tool, InkPoint at);
    void ExtendStroke(uint32_t id, std::span<const InkPoint> points);
    void EndStroke();
    void UndoStroke();
    void ClearInk();
    const SlideInk& InkOf(int slide) const;
    const SlideInk& Ink() const { return InkOf(state_.SlideNumber); }
    // The change watchers are hearing of.
    const InkChange& LastInk() const { return lastInk_; }

private:
    bool MoveTo(int n, OnUnreadable unreadable);
    // The number of the first slide of the run of files the current one
    // belongs to (a series need not begin at 1).
    int FirstSlide(int last) const;
    void TakeBack(int from);
    void StartTimer();
    void Tell(TalkChange change);

    PresenterState state_;
    std::string deck_;
    int deckSlides_ = 0;  // a rendering deck's slides, written or not
    int seriesCount_ = 0;
    SlideNotes notes_;
    Blanking blanking_ = Blanking::None;
    std::vector<TalkWatcher*> views_;
    TalkWatcher* publisher_ = nullptr;
    // The highest slide found so far; files are looked for above it only.
    mutable int lastKnown_ = 0;

    // Each slide's ink, for the series on show; the pointer.
    std::map<int, SlideInk> ink_;
    InkChange lastInk_;
    std::optional<InkPoint> pointer_;
    void InkChanged(std::optional<InkChange> change);
    void ForgetInk();

    bool started_ = false;
    bool paused_ = false;
    QElapsedTimer running_;
    int64_t banked_ = 0;  // time counted before the last pause
};
