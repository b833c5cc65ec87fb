#include "PictureWorker.h"

#include <algorithm>

#include "Application.h"

PictureWorker::PictureWorker(Done done) : done_(std::move(done)), context_(std::make_unique<QObject>()) {
    worker_ = std::thread([this] { Work(); });
}

PictureWorker::~PictureWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
    worker_.join();
    context_.reset();  // results still queued for us go with it
}

bool PictureWorker::Make(const std::string& name, std::function<std::string()> make, bool urgent) {
    std::lock_guard lock(mutex_);
    if (!pending_.insert(name).second) {
        if (!urgent) return false;
        // Still waiting: it goes first now. Being made already: nothing to do.
        const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.name == name; });
        if (it != jobs_.end()) {
            Job job = std::move(*it);
            jobs_.erase(it);
            job.urgent = true;
            jobs_.push_front(std::move(job));
        }
        return false;
    }
    if (urgent) jobs_.push_front({name, std::move(make), true});
    else jobs_.push_back({name, std::move(make), false});
    wake_.notify_one();
    return true;
}

void PictureWorker::DropAhead() {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [this](const Job& job) {
        if (job.urgent) return false;
        pending_.erase(job.name);
        return true;
    });
}

void PictureWorker::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::string bytes, error;
        try {
            bytes = job.make();
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "failed";
        }
        QMetaObject::invokeMethod(
            context_.get(),
            GuardedSlot([this, name = std::move(job.name), bytes = std::move(bytes),
                         error = std::move(error)]() mutable { Finished(name, std::move(bytes), error); }),
            Qt::QueuedConnection);
    }
}

void PictureWorker::Finished(const std::string& name, std::string bytes, const std::string& error) {
    pending_.erase(name);
    if (done_) done_(name, std::move(bytes), error);
}
