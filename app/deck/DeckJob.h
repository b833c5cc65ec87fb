#pragma once
// One deck's rendering from start to end, run by a worker thread: an office
// deck is converted to PDF first (with its notes pages after the slides),
// and the conversion is kept in the cache folder; then each page up to the
// series' limit is rendered and written as a slide of the cache folder, the
// deck's speaker notes are written right after slide 1, and the folder is
// marked complete after the last slide.
#include <atomic>
#include <string>

#include "Deck.h"
#include "PictureSize.h"
#include "OfficeConverter.h"

struct DeckJobRequest {
    std::string deck;    // absolute path
    DeckKind kind = DeckKind::Pdf;
    std::string folder;  // the deck's cache folder, ending in "/"
    PictureSize box;     // every page is drawn to fit it
    int quality = 90;
    OfficeOptions office;
    int maxSlides = kMaxDeckSlides;  // the most pages shown
};

// Told what the job does, on the job's own thread, in this order: Counted
// once before the first slide, then Written for each slide, slide 1 first,
// the others in order unless WantedNext names one not written yet (a jump
// of the presenter's), with NotesWritten right after slide 1 when the deck
// has notes. Each slide
// file and the notes file are whole from the moment they exist; the kept
// conversion exists before Counted.
class DeckJobEvents {
public:
    virtual void Converting() {}
    virtual void Counted(int pages, int slides) = 0;
    virtual void Written(int slide) = 0;
    virtual void NotesWritten() {}
    // Asked before each slide after the first: a slide to render next, or 0.
    virtual int WantedNext() { return 0; }

protected:
    ~DeckJobEvents() = default;
};

enum class DeckJobEnd { Complete, Cancelled, Failed };

struct DeckJobResult {
    DeckJobEnd end = DeckJobEnd::Failed;
    std::string message;  // for Failed: what the error box says
    DeckCacheInfo info;   // for Complete
};

// Runs the whole job on the calling thread; `cancel` is looked at between
// slides and while LibreOffice runs. The cache folder is made only once the
// document has opened. Slides already written are left for the caller to
// keep or remove; a temporary file is never left behind.
DeckJobResult RunDeckJob(const DeckJobRequest& request, const std::atomic<bool>& cancel, DeckJobEvents& events) noexcept;
