/*
 * Makes one handout PDF at a time on a worker thread: Want starts it, the worker writes the file
 * and queues Ended, and Ended settles the state on the owner's thread. The worker shares only the
 * cancel flag with this object, so the other fields need no lock. Stop joins the worker before a
 * new one starts or the object goes.
 */
#include "HandoutFile.h"

#include <QDir>
#include <QMetaObject>
#include <cstdlib>
#include <unistd.h>

#include "Application.h"

HandoutFile::HandoutFile(std::string parent, std::function<void()> finished)
    : parent_(std::move(parent)), finished_(std::move(finished)), context_(std::make_unique<QObject>()) {}

HandoutFile::~HandoutFile() {
    Stop();
    // With the worker joined, nothing else uses the context; deleting it drops a queued Ended,
    // which would otherwise call into a dead object.
    context_.reset();
    if (!folder_.empty()) QDir(QString::fromStdString(folder_)).removeRecursively();
}

void HandoutFile::Stop() {
    if (cancel_) *cancel_ = true;
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
}

HandoutFile::State HandoutFile::Want(uint64_t key, const std::function<std::vector<HandoutSource>()>& pages) {
    // A failed making is returned as Failed here too, so the same key is not tried again.
    if (key == key_ && state_ != State::None) return state_;
    std::vector<HandoutSource> snapshot = pages();
    // An older state still being made is of no use any more.
    Stop();
    key_ = key;
    if (snapshot.empty()) return state_ = State::None;
    if (folder_.empty()) {
        std::string pattern = parent_ + "/kelvane-handout-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error_ = "cannot make a folder in " + parent_;
            return state_ = State::Failed;
        }
        folder_ = pattern;
    }
    const std::string path = folder_ + "/handout-" + std::to_string(++made_) + ".pdf";
    auto cancel = cancel_ = std::make_shared<std::atomic<bool>>(false);
    QObject* context = context_.get();
    worker_ = std::thread([this, context, key, path, cancel, pages = std::move(snapshot)] {
        std::string error;
        try {
            WriteHandoutPdf(pages, path, *cancel);
        } catch (const std::exception& e) {
            error = e.what();
            ::unlink(path.c_str());
        }
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            context, GuardedSlot([this, key, path, error] { Ended(key, path, error); }), Qt::QueuedConnection);
    });
    return state_ = State::Making;
}

void HandoutFile::Ended(uint64_t key, std::string path, std::string error) {
    // An Ended queued just before Stop can still arrive after a newer Want; its key no longer
    // matches, so its file is removed.
    if (key != key_ || state_ != State::Making) {
        ::unlink(path.c_str());
        return;
    }
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
    if (!error.empty()) {
        error_ = std::move(error);
        state_ = State::Failed;
    } else {
        // A transfer of the older file keeps its open descriptor.
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(path);
        state_ = State::Ready;
    }
    if (finished_) finished_();
}
