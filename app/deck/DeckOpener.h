#pragma once
// Opens decks for the presenter's window: a deck's cache folder becomes the
// series, opened through the window's ordinary series choice, so navigation
// and publishing treat it like any other. A deck whose cache is complete
// opens at once; otherwise a worker thread renders it, page 1 opens as soon
// as it is written and the later pages appear as they are written. At start
// and whenever a deck gets a new folder, the least recently used folders
// beyond the cache's budget are removed; at start also the work folders of
// conversions an earlier run was killed in.
#include <QPointer>
#include <QProgressDialog>
#include <memory>
#include <string>

#include "Component.h"
#include "Deck.h"
#include "DeckHost.h"

class QObject;
class QTimer;

class DeckOpener : public TComponent {
public:
    DeckOpener(TComponent* owner, DeckHost& host);
    // Stops a running rendering and waits for its thread.
    ~DeckOpener() override;

    // Every choice of a series passes here first. A deck still rendering
    // gives way (its remaining pages are not rendered; if its page 1 was not
    // on show yet, what it wrote is removed). Returns true when `chosen` is a
    // deck, which has then opened from its cache or begun rendering; errors
    // are raised after the previous series is served again.
    bool Route(const std::string& chosen);

    // What the progress dialog's Cancel does: the rendering stops. Before
    // page 1 is on show, the previous series stays and is served again, and
    // the deck's slides are removed; after it, the slides written so far stay
    // on show (the folder is not marked complete, so the next opening renders
    // the deck again).
    void Cancel();

    bool Busy() const { return job_ != nullptr; }
    // The presenter went to `slide` of the deck being rendered: it is
    // rendered next (unless written already).
    void Want(int slide);
    // The most pages of a deck that are shown: kMaxDeckSlides, or fewer for
    // a test that shows the cut with a short deck.
    void SetMaxSlides(int most) { maxSlides_ = most; }
    // The progress dialog while it is shown (half a second into a rendering).
    QProgressDialog* Progress() const { return progress_; }

private:
    struct Job;

    void Start(const std::string& deck, DeckKind kind, const std::string& folder);
    // Takes copies: opening runs pending events, which may end the job.
    void OpenSlides(std::string deck, std::string folder, DeckCacheInfo info);
    // Stops the running job and removes what it wrote unless its series is on show.
    void Abandon();
    void Finished(unsigned id);
    // Keeps the cache within its budget, sparing the folders of the series
    // on show and of the running job.
    void PruneCache();
    void ShowProgress();
    void UpdateProgress();
    void HideProgress();
    bool IsCurrent(unsigned id) const;

    DeckHost& host_;
    // Receives the worker's queued calls on the window's thread; freed after
    // the worker has stopped, which discards calls still queued.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<Job> job_;
    unsigned lastId_ = 0;
    int maxSlides_ = kMaxDeckSlides;
    bool openingOwn_ = false;
    QTimer* progressDelay_ = nullptr;
    QPointer<QProgressDialog> progress_;
};
