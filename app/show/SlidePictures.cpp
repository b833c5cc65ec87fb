#include "SlidePictures.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>

#include "Application.h"
#include "Jpeg.h"
#include "PdfRenderer.h"
#include "SlideSeries.h"

namespace {

// One open document per thread: poppler's objects are not shared.
QImage DrawPage(const std::string& pdf, int n, QSize size, std::unique_ptr<PdfRenderer>& document,
                std::string& documentPath) {
    if (!document || documentPath != pdf) {
        document = std::make_unique<PdfRenderer>(pdf);
        documentPath = pdf;
    }
    if (n < 1 || n > document->PageCount()) return {};
    return document->RenderImage(n - 1, PictureSize{size.width(), size.height()});
}

QImage DrawJpeg(const std::string& file, QSize size) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(file);
    return jpeg.ToImage().scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage Draw(const SlideSource& source, int n, QSize size, std::unique_ptr<PdfRenderer>& document,
            std::string& documentPath) {
    if (size.isEmpty() || n < 1) return {};
    try {
        if (!source.pdf.empty()) return DrawPage(source.pdf, n, size, document, documentPath);
        return DrawJpeg(SlideFileName(source.base, n, source.ext), size);
    } catch (const std::exception& e) {
        std::cerr << "kelvane: slide " << n << " cannot be shown: " << e.what() << std::endl;
        return {};
    }
}

}  // namespace

QImage DrawSlide(const SlideSource& source, int n, QSize size) {
    std::unique_ptr<PdfRenderer> document;
    std::string path;
    return Draw(source, n, size, document, path);
}

struct SlidePictures::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drawn;  // the worker finished a drawing
    bool stop = false;
    // Bumped by every change of source or size: older work is dropped.
    unsigned generation = 0;
    SlideSource source;
    QSize size;
    std::map<int, QImage> pictures;
    std::deque<int> wanted;
    std::vector<int> kept;
    // The slide the worker is drawing (0: none), for the generation in `drawing`.
    int drawingSlide = 0;
    unsigned drawing = 0;
    // The GUI thread's own document, for pictures drawn on demand.
    std::unique_ptr<PdfRenderer> guiDocument;
    std::string guiDocumentPath;
};

SlidePictures::SlidePictures(QObject* context) : shared_(std::make_shared<Shared>()), context_(context) {
    worker_ = std::thread([this] { Work(); });
}

SlidePictures::~SlidePictures() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    worker_.join();
}

void SlidePictures::SetSource(const SlideSource& source) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->source == source) return;
    shared_->source = source;
    ++shared_->generation;
    shared_->pictures.clear();
    shared_->wanted.clear();
}

QImage SlidePictures::Picture(int n, QSize size) {
    SlideSource source;
    {
        std::unique_lock lock(shared_->mutex);
        // The worker started on this very slide earlier: it finishes sooner
        // than a second drawing here would.
        shared_->drawn.wait(lock, [&] {
            return !(size == shared_->size && shared_->drawingSlide == n && shared_->drawing == shared_->generation);
        });
        if (size == shared_->size) {
            const auto found = shared_->pictures.find(n);
            if (found != shared_->pictures.end() && !found->second.isNull()) return found->second;
        }
        source = shared_->source;
    }
    QImage picture = Draw(source, n, size, shared_->guiDocument, shared_->guiDocumentPath);
    std::lock_guard lock(shared_->mutex);
    if (size == shared_->size && source == shared_->source) shared_->pictures[n] = picture;
    return picture;
}

bool SlidePictures::Ready(int n, QSize size) const {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->pictures.find(n);
    return size == shared_->size && found != shared_->pictures.end() && !found->second.isNull();
}

void SlidePictures::Keep(const std::vector<int>& slides, QSize size) {
    {
        std::lock_guard lock(shared_->mutex);
        if (size != shared_->size) {
            shared_->size = size;
            ++shared_->generation;
            shared_->pictures.clear();
        }
        std::erase_if(shared_->pictures, [&](const auto& entry) {
            return std::find(slides.begin(), slides.end(), entry.first) == slides.end();
        });
        shared_->wanted.clear();
        shared_->kept = slides;
        // A slide the worker is drawing already is not queued twice.
        for (const int n : slides)
            if (!shared_->pictures.count(n) &&
                !(shared_->drawingSlide == n && shared_->drawing == shared_->generation))
                shared_->wanted.push_back(n);
    }
    shared_->wake.notify_all();
}

int SlidePictures::Held() const {
    std::lock_guard lock(shared_->mutex);
    return int(shared_->pictures.size());
}

void SlidePictures::Work() {
    std::unique_ptr<PdfRenderer> document;
    std::string documentPath;
    const std::shared_ptr<Shared> shared = shared_;
    for (;;) {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || !shared->wanted.empty(); });
        if (shared->stop) return;
        const int n = shared->wanted.front();
        shared->wanted.pop_front();
        const unsigned generation = shared->generation;
        const SlideSource source = shared->source;
        const QSize size = shared->size;
        shared->drawingSlide = n;
        shared->drawing = generation;
        lock.unlock();
        QImage picture = Draw(source, n, size, document, documentPath);
        lock.lock();
        shared->drawingSlide = 0;
        shared->drawn.notify_all();
        // Kept only if still wanted for the same series and size.
        const bool kept = std::find(shared->kept.begin(), shared->kept.end(), n) != shared->kept.end();
        if (generation != shared->generation || !kept || picture.isNull() || shared->pictures.count(n)) continue;
        shared->pictures[n] = std::move(picture);
        lock.unlock();
        QMetaObject::invokeMethod(
            context_,
            GuardedSlot([this, n, shared, generation] {
                // Checked on the GUI thread, where this object is destroyed.
                if (!shared->stop && shared->generation == generation && OnReady) OnReady(n);
            }),
            Qt::QueuedConnection);
    }
}
