#pragma once
// What the deck opener asks of the window that shows the series: where
// caches go, the size pages are drawn at, and the two things it does with a
// series (open the deck's, serve the previous one again). The window
// implements it; the opener knows nothing else of the window.
#include <string>

#include "PictureSize.h"

class QWidget;

class DeckHost {
public:
    virtual ~DeckHost() = default;
    // The folder that holds every deck's cache folder, ending in "/".
    virtual std::string DeckCacheRoot() const = 0;
    // The box every page is drawn to fit.
    virtual PictureSize DeckPageBox() const = 0;
    // Opens the series whose first slide is `slideFile` as the choice of
    // `deck`, which will have `slides` slides once rendered. Returns false
    // when the window keeps what it shows (capture mode began while the deck
    // was rendering).
    virtual bool OpenDeckSeries(const std::string& deck, const std::string& slideFile, int slides) = 0;
    // A slide of the deck on show was written (in any order: a slide the
    // presenter jumped to comes first), and the rendering ended (complete
    // or not): what waits for a slide's file hears of it here.
    virtual void DeckSlideWritten(const std::string& folder, int slide) {
        (void)folder;
        (void)slide;
    }
    virtual void DeckRenderingEnded(const std::string& folder) { (void)folder; }
    // Serves the series on show again after a deck gave way before its page 1.
    virtual void ResumePreviousSeries() = 0;
    // The speaker notes of the deck whose slides lie in `folder` were written
    // after its slide 1 went on show: what shows notes reads them again
    // (LoadSlideNotes). Decks opened from a complete cache have theirs at once.
    virtual void DeckNotesWritten(const std::string& folder) { (void)folder; }
    // Whether the series on show lies in `folder` (its slides must stay).
    virtual bool ShowsSeriesIn(const std::string& folder) const = 0;
    // The window the progress dialog belongs to.
    virtual QWidget* DialogParent() const = 0;
};
