#include "LiveAhead.h"

#include <algorithm>

#include "Files.h"
#include "LiveProtocol.h"
#include "LiveRendition.h"

LiveAhead::LiveAhead() : worker_([this] { Work(); }) {}

LiveAhead::~LiveAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void LiveAhead::Prepare(const std::vector<std::string>& files, PictureSize box) {
    {
        std::lock_guard lock(mutex_);
        if (!(box == box_)) ready_.clear();
        box_ = box;
        std::erase_if(ready_, [&](const auto& entry) {
            return std::find(files.begin(), files.end(), entry.first) == files.end();
        });
        wanted_.clear();
        kept_ = files;
        for (const std::string& file : files)
            if (!ready_.count(file)) wanted_.push_back(file);
    }
    wake_.notify_all();
}

std::optional<LivePicture> LiveAhead::Take(const std::string& file, PictureSize box) {
    std::lock_guard lock(mutex_);
    const auto found = ready_.find(file);
    if (found == ready_.end() || !(box == box_) || found->second.stamp != FileIdentity(file)) return std::nullopt;
    return found->second.picture;
}

void LiveAhead::Work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !wanted_.empty(); });
        if (stop_) return;
        const std::string file = wanted_.front();
        wanted_.erase(wanted_.begin());
        const PictureSize box = box_;
        lock.unlock();
        Entry entry;
        try {
            entry.stamp = FileIdentity(file);
            entry.picture.jpeg = RenditionOfJpegFile(file, box);
            entry.picture.version = VersionOf(entry.picture.jpeg);
        } catch (const std::exception&) {
            continue;  // shown the ordinary way, which says why
        }
        lock.lock();
        // Kept only while still wanted at the same size.
        const bool kept = std::find(kept_.begin(), kept_.end(), file) != kept_.end();
        if (kept && box == box_ && !entry.stamp.empty()) ready_[file] = std::move(entry);
    }
}
