#include "Presentation.h"

#include <algorithm>

#include "Files.h"
#include "SlideSeries.h"

void Presentation::Watch(TalkWatcher* view) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Presentation::Unwatch(TalkWatcher* view) { views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end()); }

std::string Presentation::SlideFile(int n) const { return SlideFileName(state_.SlideBase, n, state_.SlideExt); }

bool Presentation::HasSlide(int n) const {
    return n >= 1 && !state_.SlideBase.empty() && FileExists(SlideFile(n));
}

int Presentation::LastSlide() const {
    // A file removed below the known end makes the run be found again.
    if (lastKnown_ < state_.SlideNumber || !HasSlide(lastKnown_)) lastKnown_ = state_.SlideNumber;
    if (!HasSlide(lastKnown_)) return lastKnown_ = 0;
    while (HasSlide(lastKnown_ + 1)) ++lastKnown_;
    return lastKnown_;
}

std::string Presentation::SeriesFolder() const {
    const std::string& base = state_.SlideBase;
    return base.substr(0, base.rfind('/') + 1);
}

void Presentation::SeriesOpened(const std::string& deck) {
    deck_ = deck;
    lastKnown_ = 0;
    ++seriesCount_;
    blanking_ = Blanking::None;
    notes_ = LoadSlideNotes(SeriesFolder(), deck_);
    Tell(TalkChange::Series);
}

void Presentation::ReloadNotes() {
    notes_ = LoadSlideNotes(SeriesFolder(), deck_);
    Tell(TalkChange::Notes);
}

bool Presentation::Next() {
    if (!HasSlide(state_.SlideNumber + 1)) return false;
    return MoveTo(state_.SlideNumber + 1);
}

bool Presentation::Prior() {
    if (state_.SlideNumber <= 1) return false;
    return MoveTo(state_.SlideNumber - 1);
}

bool Presentation::GoTo(int n) {
    const int last = LastSlide();
    if (last < 1) return false;
    // The series need not begin at 1: its first slide is the start of the
    // run of files the current one belongs to.
    int first = std::min(state_.SlideNumber, last);
    while (first > 1 && HasSlide(first - 1)) --first;
    return MoveTo(std::clamp(n, first, last));
}

bool Presentation::MoveTo(int n) {
    if (n == state_.SlideNumber) return false;
    state_.SlideNumber = n;
    if (!started_) StartTimer();
    Tell(TalkChange::Step);
    return true;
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
    // A view may stop watching while it hears (a show that ends).
    const std::vector<TalkWatcher*> views = views_;
    for (TalkWatcher* view : views)
        if (std::find(views_.begin(), views_.end(), view) != views_.end()) view->TalkChanged(change);
    if (publisher_) publisher_->TalkChanged(change);
}
