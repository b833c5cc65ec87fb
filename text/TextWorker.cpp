#include "TextWorker.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <iostream>

#include "Files.h"
#include "PdfText.h"
#include "SlideOcr.h"

// What the worker keeps between jobs: the recogniser once made, the last
// PDF opened.
struct TextWorker::Reader {
    std::unique_ptr<SlideOcr> ocr;
    bool ocrTried = false;
    std::unique_ptr<PdfText> pdf;
    std::string pdfStamp;  // the file's size and time of change when opened
};

TextWorker::TextWorker(std::string ocrLanguages, Done done, bool idle)
    : ocrLanguages_(std::move(ocrLanguages)), done_(std::move(done)), idle_(idle), thread_([this] { Run(); }) {}

TextWorker::~TextWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelRunning_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    // A job being cancelled on a busy machine would wait for idle time to
    // notice: it ends at the usual priority, so quitting is prompt.
    sched_param usual{};
    pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &usual);
    thread_.join();
}

void TextWorker::Submit(TextJob job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || (!running_.empty() && running_ == job.version && !cancelRunning_)) return;
        std::erase_if(waiting_, [&](const TextJob& w) { return w.version == job.version; });
        waiting_.push_front(std::move(job));
        if (waiting_.size() > kMaxWaiting) waiting_.pop_back();
    }
    wake_.notify_one();
}

void TextWorker::Cancel(const std::string& version) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const TextJob& w) { return w.version == version; });
        if (running_.empty() || running_ != version) return;
        cancelRunning_ = true;
    }
    std::lock_guard handing(handing_);
}

void TextWorker::Run() {
    pthread_setname_np(pthread_self(), "kelvane-text");
    // The lowest priority there is: the thread runs only on a core that has
    // nothing else to do.
    sched_param idle{};
    if (idle_) pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    Reader reader;
    const std::function<bool()> cancelled = [this] {
        std::lock_guard lock(mutex_);
        return cancelRunning_;
    };
    for (;;) {
        TextJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = job.version;
            cancelRunning_ = false;
        }
        SlideText text;
        if (!job.pdf.empty()) {
            // The document stays open for the next page of the same file; a
            // file written anew at that path is opened again. One document
            // is open at a time.
            const std::string stamp = FileIdentity(job.pdf);
            if (!reader.pdf || reader.pdf->Path() != job.pdf || (!stamp.empty() && stamp != reader.pdfStamp)) {
                reader.pdf.reset();
                reader.pdf = std::make_unique<PdfText>(job.pdf);
                reader.pdfStamp = stamp;
            }
            text = reader.pdf->Page(job.page);
        } else if (job.jpeg && !ocrLanguages_.empty()) {
            if (!reader.ocrTried) {
                reader.ocrTried = true;
                reader.ocr = std::make_unique<SlideOcr>(ocrLanguages_);
                if (!reader.ocr->Ready()) {
                    std::cout << reader.ocr->Problem() << std::endl;
                    reader.ocr.reset();
                }
            }
            if (reader.ocr) text = reader.ocr->Read(*job.jpeg, cancelled);
        }
        // Cancel waits for a result being handed over, so once it returns no
        // call for its version comes.
        std::lock_guard handing(handing_);
        bool keep = false;
        {
            std::lock_guard lock(mutex_);
            keep = !cancelRunning_ && !stopping_;
            running_.clear();
        }
        if (keep) done_(job.version, text, job.slide);
    }
}
