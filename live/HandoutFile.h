#pragma once
// The audience's handout as a file: made on a worker thread from a snapshot
// of the history, so neither the presenter's windows nor any viewer waits
// for it, reading pictures written out of memory one at a time, and sent
// from the file, so a long talk's PDF is never held in memory.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Handout.h"

class HandoutFile {
public:
    enum class State { None, Making, Ready, Failed };

    // `parent`: where its private folder is made (once needed). `finished`
    // runs on the thread that made this object, from its event loop, each
    // time a making ends.
    HandoutFile(std::string parent, std::function<void()> finished);
    // A making still running is cancelled and waited for; the folder goes.
    ~HandoutFile();
    HandoutFile(const HandoutFile&) = delete;
    HandoutFile& operator=(const HandoutFile&) = delete;

    // The handout of the history's state `key`: Ready when its file is
    // whole; otherwise it is made from `pages()` (unless being made) and
    // Making is returned. None when `pages()` gives no page.
    State Want(uint64_t key, const std::function<std::vector<HandoutSource>()>& pages);
    // The state of the last handout wanted.
    State Current() const { return state_; }
    // The file of the last handout made whole.
    const std::string& Path() const { return path_; }
    // What the last failed making said.
    const std::string& Error() const { return error_; }

private:
    void Stop();
    void Ended(uint64_t key, std::string path, std::string error);

    std::string parent_;
    std::string folder_;
    std::function<void()> finished_;
    std::unique_ptr<QObject> context_;  // receives the worker's end; discards it once gone
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    State state_ = State::None;
    uint64_t key_ = 0;
    std::string path_;
    std::string error_;
    uint64_t made_ = 0;  // numbers the files
};
