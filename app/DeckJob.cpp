#include "DeckJob.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Exceptions.h"
#include "Files.h"
#include "PdfRenderer.h"

namespace {

// A private temporary folder for one conversion, removed with the object.
class WorkFolder {
public:
    WorkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kelvane-office-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw EFCreateError(Format(SFCreateError, pattern));
        path_ = pattern + "/";
    }
    ~WorkFolder() { QDir(QString::fromStdString(path_)).removeRecursively(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

DeckJobResult Render(const DeckJobSpec& spec, const std::string& pdf, const std::atomic<bool>& cancel,
                     DeckJobEvents& events) {
    const PdfRenderer document(pdf, spec.deck);
    const DeckCacheInfo info{std::min(document.PageCount(), kMaxDeckSlides), document.PageCount()};
    MakeCacheFolder(spec.folder);
    events.Counted(info.pages, info.slides);
    for (int n = 1; n <= info.slides; ++n) {
        if (cancel.load()) return {DeckJobEnd::Cancelled, {}, {}};
        WriteFileAtomic(DeckSlideFile(spec.folder, n), document.RenderJpeg(n - 1, spec.box, spec.quality));
        events.Written(n);
    }
    MarkCacheComplete(spec.folder, info);
    return {DeckJobEnd::Complete, {}, info};
}

}  // namespace

DeckJobResult RunDeckJob(const DeckJobSpec& spec, const std::atomic<bool>& cancel, DeckJobEvents& events) noexcept {
    try {
        if (spec.kind != DeckKind::Office) return Render(spec, spec.deck, cancel, events);
        events.Converting();
        const WorkFolder work;
        const std::string pdf = ConvertToPdf(spec.deck, work.Path(), spec.office, cancel);
        if (pdf.empty() || cancel.load()) return {DeckJobEnd::Cancelled, {}, {}};
        return Render(spec, pdf, cancel, events);
    } catch (const std::exception& e) {
        return {DeckJobEnd::Failed, e.what(), {}};
    } catch (...) {
        return {DeckJobEnd::Failed, "Unknown error", {}};
    }
}
