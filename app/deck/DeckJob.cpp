#include "DeckJob.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>
#include <unistd.h>

#include "Exceptions.h"
#include "Files.h"
#include "DeckNotes.h"
#include "PdfRenderer.h"
#include "SlideNotes.h"

namespace {

// A private temporary folder for one conversion, removed with the object.
class WorkFolder {
public:
    WorkFolder() : path_(MakeOfficeWorkFolder()) {}
    ~WorkFolder() { QDir(QString::fromStdString(path_)).removeRecursively(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// LibreOffice exports a notes page for each slide, after the slides. Impress
// gives all slides one shape and all notes pages another (landscape slides,
// portrait notes pages as a rule), so a document whose halves are each of
// one shape, and not the same one, holds notes pages in its second half; any
// other holds slides only. Returns the number of slide pages.
int SlidePagesOf(const PdfRenderer& document) {
    const int pages = document.PageCount();
    if (pages % 2 != 0) return pages;
    const PictureSize probe{1 << 20, 1 << 20};
    const auto sizeOf = [&](int index) { return document.PageSize(index, probe); };
    const PictureSize slide = sizeOf(0), notesPage = sizeOf(pages / 2);
    if (slide == notesPage) return pages;
    for (int i = 1; i < pages / 2; ++i)
        if (sizeOf(i) != slide || sizeOf(pages / 2 + i) != notesPage) return pages;
    return pages / 2;
}

// Moves the conversion into the cache folder (copies it across file systems).
void KeepConversion(const std::string& pdf, const std::string& kept) {
    if (::rename(pdf.c_str(), kept.c_str()) == 0) return;
    if (errno != EXDEV) throw EFCreateError(Format(SFCreateError, kept));
    WriteFileAtomic(kept, ReadWholeFile(pdf));
}

// The deck's notes: a PDF's annotations, an office deck's notes pages. Notes
// that cannot be read cost the notes, never the slides.
SlideNotes NotesOf(const DeckJobRequest& request, const PdfRenderer& document, const std::string& pdf,
                   const DeckCacheInfo& info) {
    try {
        if (request.kind == DeckKind::Office) return NotesPagesNotes(document, info.pages, info.slides);
        return PdfAnnotationNotes(pdf, info.slides);
    } catch (const std::exception& e) {
        std::cerr << "kelvane: no speaker notes from " << request.deck << ": " << e.what() << std::endl;
        return {};
    }
}

DeckJobResult Render(const DeckJobRequest& request, std::string pdf, const std::atomic<bool>& cancel,
                     DeckJobEvents& events) {
    const PdfRenderer document(pdf, request.deck);
    const int deckPages = request.kind == DeckKind::Office ? SlidePagesOf(document) : document.PageCount();
    const DeckCacheInfo info{std::min(deckPages, request.maxSlides), deckPages};
    MakeCacheFolder(request.folder);
    // A folder rendered again is complete only once this rendering is, and
    // its notes are this rendering's.
    ForgetCacheComplete(request.folder);
    const std::string notesFile = request.folder + kNotesFileName;
    ::unlink(notesFile.c_str());
    const std::string kept = request.folder + kKeptPdfName;
    if (request.kind == DeckKind::Office) {
        // Drawn again later at the screen's own size (the open document
        // reads on from the moved file).
        KeepConversion(pdf, kept);
        pdf = kept;
    } else {
        ::unlink(kept.c_str());
    }
    events.Counted(info.pages, info.slides);
    // In order, but a slide the presenter jumped to goes first.
    std::vector<bool> written(static_cast<size_t>(info.slides) + 1, false);
    int inOrder = 1;
    for (int count = 0; count < info.slides; ++count) {
        if (cancel.load()) return {DeckJobEnd::Cancelled, {}, {}};
        int n = count == 0 ? 1 : events.WantedNext();
        if (n < 1 || n > info.slides || written[static_cast<size_t>(n)]) {
            while (written[static_cast<size_t>(inOrder)]) ++inOrder;
            n = inOrder;
        }
        WriteFileAtomic(DeckSlideFile(request.folder, n), document.RenderJpeg(n - 1, request.box, request.quality));
        written[static_cast<size_t>(n)] = true;
        events.Written(n);
        if (n > 1) continue;
        // After slide 1, which goes on show first.
        const SlideNotes notes = NotesOf(request, document, pdf, info);
        if (notes.Empty()) continue;
        WriteFileAtomic(notesFile, FormatNotesText(notes));
        events.NotesWritten();
    }
    MarkCacheComplete(request.folder, info);
    return {DeckJobEnd::Complete, {}, info};
}

}  // namespace

DeckJobResult RunDeckJob(const DeckJobRequest& request, const std::atomic<bool>& cancel, DeckJobEvents& events) noexcept {
    try {
        if (request.kind != DeckKind::Office) return Render(request, request.deck, cancel, events);
        events.Converting();
        const WorkFolder work;
        const std::string pdf = ConvertToPdf(request.deck, work.Path(), request.office, cancel);
        if (pdf.empty() || cancel.load()) return {DeckJobEnd::Cancelled, {}, {}};
        return Render(request, pdf, cancel, events);
    } catch (const std::exception& e) {
        return {DeckJobEnd::Failed, e.what(), {}};
    } catch (...) {
        return {DeckJobEnd::Failed, "Unknown error", {}};
    }
}
