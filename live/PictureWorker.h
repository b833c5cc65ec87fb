#pragma once
// Pictures made on a worker thread so no request is answered late because
// another picture is being scaled: the live viewer's smaller renditions
// and the phone remote's pictures, made ahead after each step and at once
// when one is asked for before it was made. Each job is named; a name
// queued or being made is not queued again. Results come back on the
// thread that made this object, from its event loop.
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

class PictureWorker {
public:
    // `done(name, bytes, error)`: the job's result, or what it raised.
    using Done = std::function<void(const std::string& name, std::string bytes, const std::string& error)>;

    explicit PictureWorker(Done done);
    // Jobs not started are dropped; the one running is waited for.
    ~PictureWorker();
    PictureWorker(const PictureWorker&) = delete;
    PictureWorker& operator=(const PictureWorker&) = delete;

    // Queues `make` under `name` unless that name is queued or being made;
    // `urgent` puts it before every job waiting (someone asked for it).
    // Returns false when the name was already there (an urgent one is
    // moved to the front).
    bool Make(const std::string& name, std::function<std::string()> make, bool urgent = false);
    // Drops the jobs made ahead (not urgent) that have not started: what a
    // step made ahead is of no use once the talk has moved on.
    void DropAhead();
    // Whether `name` is queued or being made (its result not yet told).
    bool Pending(const std::string& name) const { return pending_.count(name) != 0; }

private:
    struct Job {
        std::string name;
        std::function<std::string()> make;
        bool urgent = false;
    };
    void Work();
    void Finished(const std::string& name, std::string bytes, const std::string& error);

    Done done_;
    std::unordered_set<std::string> pending_;  // the owner's thread only
    std::unique_ptr<QObject> context_;          // receives results; drops them once gone
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread worker_;
};
