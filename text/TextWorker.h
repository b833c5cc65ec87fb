#pragma once
// Reads the text of slides on one thread of its own at the lowest CPU
// priority (SCHED_IDLE), so it only ever uses time nothing else wants and a
// slide change never waits for it. The newest job runs first. The last PDF
// read stays open for the next page of the same file (opened again when a
// new file was written at its path).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SlideText.h"

struct TextJob {
    std::string version;                      // the picture version the text belongs to
    std::shared_ptr<const std::string> jpeg;  // the picture, for OCR
    std::string pdf;                          // when not empty: read page `page` (from 0) of this PDF instead
    int page = -1;
    int slide = 0;                            // passed back
};

class TextWorker {
public:
    using Done = std::function<void(const std::string& version, const SlideText& text, int slide)>;
    // `done` is called on the worker's thread, once per job that finished
    // (empty text included: a picture without text, a PDF that cannot be
    // read, an OCR job while OCR is off or has no language data).
    // Empty `ocrLanguages`: OCR off (PDF jobs still run). The recogniser is
    // made on the first OCR job; when its language data is missing, one line
    // on standard output says how to add it.
    // `idle`: the thread runs at the lowest priority (SCHED_IDLE); false
    // keeps the usual one (tests on a busy machine).
    TextWorker(std::string ocrLanguages, Done done, bool idle = true);
    // Cancels the job in progress and joins; `done` is not called after.
    ~TextWorker();
    TextWorker(const TextWorker&) = delete;
    TextWorker& operator=(const TextWorker&) = delete;

    // Thread-safe. The latest submitted job runs next; a version already
    // waiting or running is not queued twice (a waiting one moves to the
    // front with the new job's contents). At most kMaxWaiting jobs wait; the
    // oldest is dropped beyond that.
    void Submit(TextJob job);
    // Drops the version if it is still waiting and stops it if it is being
    // read; once it returns, `done` is not called for it. `done` may call
    // Submit and Cancel, never the destructor.
    void Cancel(const std::string& version);

    static constexpr size_t kMaxWaiting = 64;

private:
    struct Reader;
    void Run();

    const std::string ocrLanguages_;
    const Done done_;
    const bool idle_;
    std::mutex mutex_;
    std::recursive_mutex handing_;  // held while a result is handed to `done`
    std::condition_variable wake_;
    std::deque<TextJob> waiting_;  // newest first
    std::string running_;          // the version being read
    bool cancelRunning_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
