// PDF annotations through poppler's Qt interface: poppler's C++ interface,
// which draws the pages, has no annotations.
#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <algorithm>
#include <mutex>

#include "DeckNotes.h"

namespace {

// As for the pages: poppler's complaints about a damaged file are not printed.
void QuietPopplerQt() {
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
}

}  // namespace

SlideNotes PdfAnnotationNotes(const std::string& pdf, int slides) {
    QuietPopplerQt();
    SlideNotes notes;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromStdString(pdf));
    if (!document || document->isLocked()) return notes;
    const int pages = std::min(slides, document->numPages());
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page) continue;
        // poppler's text annotations are both kinds: linked (a note) and in place (free text).
        std::vector<std::unique_ptr<Poppler::Annotation>> annotations = page->annotations({Poppler::Annotation::AText});
        std::erase_if(annotations, [](const auto& annotation) {
            return static_cast<const Poppler::TextAnnotation&>(*annotation).textType() !=
                   Poppler::TextAnnotation::Linked;
        });
        // Top to bottom, then left to right, as they are read on the page.
        std::stable_sort(annotations.begin(), annotations.end(), [](const auto& a, const auto& b) {
            const QRectF ra = a->boundary(), rb = b->boundary();
            return std::make_pair(ra.top(), ra.left()) < std::make_pair(rb.top(), rb.left());
        });
        std::string text;
        for (const auto& annotation : annotations) {
            const std::string contents = TidyNoteText(annotation->contents().toStdString());
            if (contents.empty()) continue;
            if (!text.empty()) text += "\n\n";
            text += contents;
        }
        notes.Set(index + 1, std::move(text));
    }
    return notes;
}
