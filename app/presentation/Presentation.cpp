/*
 * Holds the talk's state and passes changes on: a method alters the fields first and then calls
 * Tell, so watchers already read the new state. Steps go through MoveTo, which ends the stroke,
 * drops the pointer, starts a clock not yet started and can return to the old slide when its file
 * proves unreadable. Ink is kept by slide number alone, so opening a series or entering capture
 * has to clear it.
 */
#include "Presentation.h"

#include <algorithm>
#include <exception>

#include "Exceptions.h"
#include "Files.h"
#include "SlideSeries.h"

void Presentation::Watch(TalkWatcher* view) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Presentation::Unwatch(TalkWatcher* view) { views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end()); }

std::string Presentation::SlideFile(int n) const { return SlideFileName(state_.SlideBase, n, state_.SlideExt); }

// Slides up to deckSlides_ count as present without a look at the disk, so a deck can be stepped
// through while it renders; above that the file decides.
bool Presentation::HasSlide(int n) const {
    return n >= 1 && !state_.SlideBase.empty() && (n <= deckSlides_ || FileExists(SlideFile(n)));
}

bool Presentation::NotYetRendered(int n) const {
    return n >= 1 && n <= deckSlides_ && !FileExists(SlideFile(n));
}

int Presentation::LastSlide() const {
    // A file removed below the known end makes the run be found again.
    if (lastKnown_ < state_.SlideNumber || !HasSlide(lastKnown_)) lastKnown_ = state_.SlideNumber;
    // With files 3, 4, 5 and 7 and slide 3 on show, a fresh search starts at 3 and stops at the
    // gap, giving 5. The next call resumes from 5 and so also finds files added since.
    if (!HasSlide(lastKnown_)) return lastKnown_ = 0;
    while (HasSlide(lastKnown_ + 1)) ++lastKnown_;
    return lastKnown_;
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the folder is empty.
std::string Presentation::SeriesFolder() const {
    const std::string& base = state_.SlideBase;
    return base.substr(0, base.rfind('/') + 1);
}

void Presentation::SeriesOpened(const std::string& deck, int deckSlides) {
    deck_ = deck;
    deckSlides_ = deck.empty() ? 0 : deckSlides;
    // The end found for the former series says nothing about this one. Notes and ink are replaced
    // before Tell for the same reason: views read them while they hear of the series.
    lastKnown_ = 0;
    ++seriesCount_;
    blanking_ = Blanking::None;
    notes_ = LoadSlideNotes(SeriesFolder(), deck_);
    ForgetInk();
    Tell(TalkChange::Series);
}

void Presentation::ReloadNotes() {
    notes_ = LoadSlideNotes(SeriesFolder(), deck_);
    Tell(TalkChange::Notes);
}

void Presentation::SetProgramDir(const std::string& dir) {
    state_.ProgramDir = dir;
    // Cuts the last character, so `dir` must end in "/"; the root "/" alone is kept whole.
    state_.ProgramDirNoSlash = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
}

void Presentation::SetCaptureMode(bool on) {
    if (on == state_.CaptureMode) return;
    state_.CaptureMode = on;
    Tell(TalkChange::Capture);
}

// Leaves the mode flag to SetCaptureMode; this only names the files and drops what belonged to the
// slides.
void Presentation::EnterCapture(std::string base, std::string ext) {
    state_.SlideBase = std::move(base);
    state_.SlideExt = std::move(ext);
    state_.SlideNumber = 1;
    ++seriesCount_;
    deck_.clear();
    notes_ = {};
    blanking_ = Blanking::None;
    ForgetInk();
    Tell(TalkChange::Capture);
}

void Presentation::CaptureTick() {
    state_.SlideNumber = state_.SlideNumber == 2 ? 1 : 2;
    Tell(TalkChange::Capture);
}

bool Presentation::Next(OnUnreadable unreadable) {
    if (state_.CaptureMode || !HasSlide(state_.SlideNumber + 1)) return false;
    return MoveTo(state_.SlideNumber + 1, unreadable);
}

bool Presentation::Prior() {
    if (state_.CaptureMode || state_.SlideNumber <= 1) return false;
    return MoveTo(state_.SlideNumber - 1, OnUnreadable::Stay);
}

bool Presentation::Back() {
    if (state_.CaptureMode || state_.SlideNumber <= 1) return false;
    const int last = LastSlide();
    if (last < 1) return false;
    // In a series that begins at 5, Back on slide 5 asks for max(4, 5) = 5, and MoveTo refuses a
    // move to the same slide.
    return MoveTo(std::max(state_.SlideNumber - 1, FirstSlide(last)), OnUnreadable::TakeBack);
}

bool Presentation::GoTo(int n) {
    if (state_.CaptureMode) return false;
    const int last = LastSlide();
    if (last < 1) return false;
    // For a run of 3 to 7, GoTo(1) lands on 3 and GoTo(99) on 7. FirstSlide never exceeds `last`,
    // which std::clamp requires.
    return MoveTo(std::clamp(n, FirstSlide(last), last), OnUnreadable::TakeBack);
}

int Presentation::FirstSlide(int last) const {
    int first = std::min(state_.SlideNumber, last);
    while (first > 1 && HasSlide(first - 1)) --first;
    return first;
}

bool Presentation::MoveTo(int n, OnUnreadable unreadable) {
    if (n == state_.SlideNumber) return false;
    const int from = state_.SlideNumber;
    state_.SlideNumber = n;
    // A stroke ends with its slide; the pointer was over the one left.
    if (const auto it = ink_.find(from); it != ink_.end()) it->second.End();
    pointer_.reset();
    // Tells Clock before Step, with the number already moved. A step taken back later leaves the
    // clock running.
    if (!started_) StartTimer();
    if (unreadable == OnUnreadable::Stay) {
        Tell(TalkChange::Step);
        return true;
    }
    // Only these two errors undo the step; any other one reaches the caller with the number still
    // moved.
    try {
        Tell(TalkChange::Step);
    } catch (const EFOpenError&) {
        TakeBack(from);
        throw;
    } catch (const EJPEG&) {
        TakeBack(from);
        throw;
    }
    return true;
}

void Presentation::TakeBack(int from) {
    // Everyone shows the slide they had again; the first error is the one
    // the presenter reads, a second one (the disk still full) is dropped.
    state_.SlideNumber = from;
    try {
        Tell(TalkChange::Step);
    } catch (const std::exception&) {
    }
}

void Presentation::ToggleBlanking(Blanking blanking) {
    SetBlanking(blanking_ == blanking ? Blanking::None : blanking);
}

void Presentation::SetBlanking(Blanking blanking) {
    if (blanking == blanking_) return;
    blanking_ = blanking;
    Tell(TalkChange::Blanking);
}

int64_t Presentation::ElapsedMs() const {
    if (!started_) return 0;
    // After 60 s, a pause and 5 s more, this is 60000 + 5000. While paused the running part is
    // left out, since banked_ already holds it.
    return banked_ + (paused_ ? 0 : running_.elapsed());
}

void Presentation::StartTimer() {
    started_ = true;
    paused_ = false;
    banked_ = 0;
    running_.start();
    Tell(TalkChange::Clock);
}

void Presentation::ToggleTimerPause() {
    // Pausing before the first step starts the clock paused at zero, so the
    // presenter can start it by hand.
    if (!started_) {
        started_ = true;
        paused_ = true;
        banked_ = 0;
    } else if (paused_) {
        paused_ = false;
        running_.start();
    } else {
        banked_ += running_.elapsed();
        paused_ = true;
    }
    Tell(TalkChange::Clock);
}

void Presentation::ResetTimer() {
    started_ = false;
    paused_ = false;
    banked_ = 0;
    Tell(TalkChange::Clock);
}

// Resets the clock as ResetTimer does, but watchers hear NewTalk instead of Clock. Slide, ink and
// blanking stay.
void Presentation::NewTalk() {
    started_ = false;
    paused_ = false;
    banked_ = 0;
    Tell(TalkChange::NewTalk);
}

void Presentation::SetViewers(int count) {
    state_.ViewerCount = count;
    Tell(TalkChange::Viewers);
}

void Presentation::Tell(TalkChange change) {
    // Every watcher hears, whichever fails: one view's fault never keeps
    // the others (or the publisher) behind. The first error goes on to the
    // caller. A view may stop watching while it hears (a show that ends).
    std::exception_ptr failure;
    auto tell = [&](TalkWatcher* watcher) {
        try {
            watcher->TalkChanged(change);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    // Walks a copy because a view may call Unwatch from inside TalkChanged. The lookup in views_
    // skips one removed earlier in the round; one added meanwhile first hears the next change.
    const std::vector<TalkWatcher*> views = views_;
    for (TalkWatcher* view : views)
        if (std::find(views_.begin(), views_.end(), view) != views_.end()) tell(view);
    if (publisher_) tell(publisher_);
    if (failure) std::rethrow_exception(failure);
}

void Presentation::PointAt(InkPoint at) {
    // An empty pointer_ never equals `at`, so the first point is always told; repeats of the same
    // position are not.
    if (state_.CaptureMode || state_.SlideNumber < 1 || pointer_ == at) return;
    pointer_ = at;
    Tell(TalkChange::Pointer);
}

void Presentation::PointerGone() {
    if (!pointer_) return;
    pointer_.reset();
    Tell(TalkChange::Pointer);
}

const SlideInk& Presentation::InkOf(int slide) const {
    // One shared empty object lets a reference be returned for a slide without ink, and adds no
    // entry to the map.
    static const SlideInk none;
    const auto it = ink_.find(slide);
    return it == ink_.end() ? none : it->second;
}

uint32_t Presentation::BeginStroke(InkTool tool, InkPoint at) {
    if (state_.CaptureMode || state_.SlideNumber < 1) return 0;
    std::optional<InkChange> change = ink_[state_.SlideNumber].Begin(tool, at);
    // The id is read before the change is moved away; 0 means that Begin made no stroke.
    const uint32_t id = change ? change->id : 0;
    InkChanged(std::move(change));
    return id;
}

void Presentation::ExtendStroke(uint32_t id, std::span<const InkPoint> points) {
    const auto it = ink_.find(state_.SlideNumber);
    if (it != ink_.end() && !state_.CaptureMode) InkChanged(it->second.Extend(id, points));
}

// Watchers are not told, as ending a stroke gives no InkChange.
void Presentation::EndStroke() {
    if (const auto it = ink_.find(state_.SlideNumber); it != ink_.end()) it->second.End();
}

void Presentation::UndoStroke() {
    const auto it = ink_.find(state_.SlideNumber);
    if (it != ink_.end() && !state_.CaptureMode) InkChanged(it->second.Undo());
}

void Presentation::ClearInk() {
    const auto it = ink_.find(state_.SlideNumber);
    if (it != ink_.end() && !state_.CaptureMode) InkChanged(it->second.Clear());
}

void Presentation::InkChanged(std::optional<InkChange> change) {
    if (!change) return;
    // Stored before Tell because watchers fetch it through LastInk(); the next change overwrites
    // it.
    lastInk_ = std::move(*change);
    Tell(TalkChange::Ink);
}

// Tells no one itself; both callers send their own change right after.
void Presentation::ForgetInk() {
    ink_.clear();
    pointer_.reset();
}
