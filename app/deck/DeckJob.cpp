#include "DeckJob.h"

#include <QDir>
#include <algorithm>
#include <memory>

#include "Exceptions.h"
#include "Files.h"
#include "PdfRenderer.h"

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

DeckJobResult Render(const DeckJobRequest& request, const std::string& pdf, const std::atomic<bool>& cancel,
                     DeckJobEvents& events) {
    const PdfRenderer document(pdf, request.deck);
    const DeckCacheInfo info{std::min(document.PageCount(), kMaxDeckSlides), document.PageCount()};
    MakeCacheFolder(request.folder);
    // A folder rendered again is complete only once this rendering is.
    ForgetCacheComplete(request.folder);
    events.Counted(info.pages, info.slides);
    for (int n = 1; n <= info.slides; ++n) {
        if (cancel.load()) return {DeckJobEnd::Cancelled, {}, {}};
        WriteFileAtomic(DeckSlideFile(request.folder, n), document.RenderJpeg(n - 1, request.box, request.quality));
        events.Written(n);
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
