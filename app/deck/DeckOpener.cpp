#include "DeckOpener.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "Application.h"
#include "DeckJob.h"
#include "Files.h"
#include "Publish.h"

namespace {

// A deck that renders faster than this never shows the progress dialog.
constexpr int kProgressDelayMs = 500;
// The dialog's page count changes at most this often.
constexpr int kProgressStepMs = 100;

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// One rendering: its thread, what it has told the window so far, and the
// flags both sides look at.
struct DeckOpener::Job final : DeckJobEvents {
    DeckOpener& owner;
    const unsigned id;
    DeckJobRequest request;
    std::atomic<bool> cancel{false};
    std::atomic<int> wanted{0};  // a slide to render next; 0: none
    std::thread thread;
    DeckJobResult result;  // written by the worker before its last call; read after the join

    // Window side only.
    bool converting = false;
    int pages = 0;
    int slides = 0;
    int written = 0;
    bool opened = false;  // page 1 is on show: what was written stays
    QElapsedTimer progressShown;  // since the page count last changed

    Job(DeckOpener& o, unsigned i, DeckJobRequest r) : owner(o), id(i), request(std::move(r)) {}

    // Runs `fn` on the window's thread through a queued call.
    template <class F> void Post(F fn) {
        QMetaObject::invokeMethod(owner.context_.get(), [o = &owner, i = id, fn] {
            if (o->IsCurrent(i)) Guarded([&] { fn(*o->job_); });
        }, Qt::QueuedConnection);
    }
    void Converting() override {
        Post([](Job& job) {
            job.converting = true;
            job.owner.UpdateProgress();
        });
    }
    void Counted(int p, int s) override {
        Post([p, s](Job& job) {
            job.converting = false;
            job.pages = p;
            job.slides = s;
            job.owner.UpdateProgress();
            // The deck's folder has just been made: older ones may go.
            job.owner.PruneCache();
        });
    }
    void Written(int n) override {
        Post([n](Job& job) {
            ++job.written;
            // Small pages are written faster than the eye follows: the count
            // changes at most every kProgressStepMs, and at the last page.
            if (job.written == job.slides || !job.progressShown.isValid() ||
                job.progressShown.elapsed() >= kProgressStepMs) {
                job.progressShown.start();
                job.owner.UpdateProgress();
            }
            if (n == 1 && !job.opened && !job.cancel.load()) {
                job.owner.OpenSlides(job.request.deck, job.request.folder, {job.slides, job.pages});
                return;
            }
            // Last: publishing a slide that was waited for may fail.
            if (job.opened) job.owner.host_.DeckSlideWritten(job.request.folder, n);
        });
    }
    int WantedNext() override { return wanted.exchange(0); }
    void NotesWritten() override {
        Post([](Job& job) {
            // Only once the deck's series is on show: before, its opening reads them.
            if (job.opened) job.owner.host_.DeckNotesWritten(job.request.folder);
        });
    }
    void Run() {
        result = RunDeckJob(request, cancel, *this);
        QMetaObject::invokeMethod(owner.context_.get(), [o = &owner, i = id] { Guarded([&] { o->Finished(i); }); },
                                  Qt::QueuedConnection);
    }
    void Stop() {
        cancel = true;
        if (thread.joinable()) thread.join();
    }
};

DeckOpener::DeckOpener(TComponent* owner, DeckHost& host)
    : TComponent(owner), host_(host), context_(std::make_unique<QObject>()) {
    progressDelay_ = new QTimer(context_.get());
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(kProgressDelayMs);
    QObject::connect(progressDelay_, &QTimer::timeout, [this] { Guarded([this] { ShowProgress(); }); });
    // Made once per main window, at start: what an earlier run left goes.
    RemoveStaleOfficeWorkFolders();
    PruneCache();
}

DeckOpener::~DeckOpener() {
    // The window is going: only the thread and the files are looked after.
    if (job_) {
        job_->Stop();
        if (!job_->opened) RemoveCacheFolder(job_->request.folder);
    }
    delete progress_.data();
    context_.reset();
}

bool DeckOpener::IsCurrent(unsigned id) const { return job_ && job_->id == id; }

void DeckOpener::PruneCache() {
    PruneDeckCache(host_.DeckCacheRoot(), [this](const std::string& folder) {
        return (job_ && job_->request.folder == folder) || host_.ShowsSeriesIn(folder);
    });
}

bool DeckOpener::Route(const std::string& chosen) {
    // The series opened from a deck's cache passes here too.
    if (openingOwn_) return false;
    Abandon();
    const DeckKind kind = DeckKindOf(chosen);
    if (kind == DeckKind::None) return false;
    std::string deck;
    std::string folder;
    std::optional<DeckCacheInfo> complete;
    try {
        deck = QFileInfo(QString::fromStdString(chosen)).absoluteFilePath().toStdString();
        if (kind == DeckKind::Office && FindOfficeProgram().empty()) throw Exception(OfficeMissingMessage(deck));
        folder = DeckCacheFolder(host_.DeckCacheRoot(), deck);
        complete = ReadCompleteCache(folder);
        if (!complete) Start(deck, kind, folder);
    } catch (...) {
        // Nothing of the deck is on show: the previous series goes on.
        host_.ResumePreviousSeries();
        throw;
    }
    if (complete) {
        TouchCacheFolder(folder);
        OpenSlides(deck, folder, *complete);
    }
    return true;
}

void DeckOpener::Start(const std::string& deck, DeckKind kind, const std::string& folder) {
    DeckJobRequest request{deck, kind, folder, host_.DeckPageBox(), kSlideQuality, {}, maxSlides_};
    job_ = std::make_unique<Job>(*this, ++lastId_, std::move(request));
    job_->thread = std::thread([job = job_.get()] { job->Run(); });
    progressDelay_->start();
}

void DeckOpener::OpenSlides(std::string deck, std::string folder, DeckCacheInfo info) {
    if (job_) job_->opened = true;
    bool opened = false;
    {
        // The series of the deck's own folder comes back through Route.
        struct Own {
            bool& flag;
            explicit Own(bool& f) : flag(f) { flag = true; }
            ~Own() { flag = false; }
        } own(openingOwn_);
        opened = host_.OpenDeckSeries(deck, DeckSlideFile(folder, 1), info.slides);
    }
    if (!opened) {
        // Nothing of the deck went on show: what it wrote goes.
        if (job_) job_->opened = false;
        Abandon();
        return;
    }
    if (info.pages > info.slides) {
        // After this handler, so the series is on show behind the message.
        const std::string message = TooManyPagesMessage(deck, info.pages, info.slides);
        QTimer::singleShot(0, context_.get(), [message] { Application().ShowException(message); });
    }
}

void DeckOpener::Want(int slide) {
    if (job_) job_->wanted = slide;
}

void DeckOpener::Cancel() {
    if (!job_) return;
    const bool opened = job_->opened;
    Abandon();
    if (!opened) host_.ResumePreviousSeries();
}

void DeckOpener::Abandon() {
    if (!job_) return;
    const std::unique_ptr<Job> job = std::move(job_);
    job->Stop();
    HideProgress();
    if (job->opened) host_.DeckRenderingEnded(job->request.folder);
    // Slides of a series on show stay; this covers a deck opened earlier
    // from the same, incomplete folder too.
    if (!job->opened && !host_.ShowsSeriesIn(job->request.folder)) RemoveCacheFolder(job->request.folder);
}

void DeckOpener::Finished(unsigned id) {
    if (!IsCurrent(id)) return;
    const std::unique_ptr<Job> job = std::move(job_);
    job->Stop();
    HideProgress();
    if (job->opened) host_.DeckRenderingEnded(job->request.folder);
    if (job->result.end == DeckJobEnd::Complete) return;
    if (!job->opened) {
        if (!host_.ShowsSeriesIn(job->request.folder)) RemoveCacheFolder(job->request.folder);
        host_.ResumePreviousSeries();
    }
    if (job->result.end == DeckJobEnd::Failed) Application().ShowException(job->result.message);
}

void DeckOpener::ShowProgress() {
    if (!job_ || progress_) return;
    progress_ = new QProgressDialog(host_.DialogParent());
    progress_->setWindowTitle("Kelvane");
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setModal(false);
    // The presenter's keys keep going to the main window: a clicker's
    // Enter or Space must step the slides, not press Cancel.
    progress_->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    progress_->setAttribute(Qt::WA_ShowWithoutActivating);
    QObject::connect(progress_, &QProgressDialog::canceled, context_.get(), [this] { Guarded([this] { Cancel(); }); });
    UpdateProgress();
    progress_->show();
}

void DeckOpener::UpdateProgress() {
    if (!progress_ || !job_) return;
    const std::string name = FileNameOf(job_->request.deck);
    if (job_->converting) {
        progress_->setLabelText(QString::fromStdString("Converting " + name + " to PDF with LibreOffice"));
        progress_->setRange(0, 0);
        return;
    }
    progress_->setLabelText(QString::fromStdString(Format("Rendering %s: page %d of %d", name,
                                                          std::min(job_->written + 1, job_->slides), job_->slides)));
    progress_->setRange(0, std::max(job_->slides, 1));
    progress_->setValue(job_->written);
}

void DeckOpener::HideProgress() {
    progressDelay_->stop();
    if (!progress_) return;
    // Freed later: this may run inside the dialog's own Cancel signal.
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
}
