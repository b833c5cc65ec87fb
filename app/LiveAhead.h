#pragma once
// The live viewer's pictures of the slides next to the one on show, made on
// a worker thread while the presenter talks, so a step can tell viewers of
// the new slide before anything else is done.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PictureSize.h"

struct LivePicture {
    std::string jpeg;
    std::string version;  // VersionOf(jpeg)
};

class LiveAhead {
public:
    LiveAhead();
    ~LiveAhead();
    LiveAhead(const LiveAhead&) = delete;
    LiveAhead& operator=(const LiveAhead&) = delete;

    // Keeps the pictures of these slide files at `box` (making the missing
    // ones) and forgets every other.
    void Prepare(const std::vector<std::string>& files, PictureSize box);
    // The picture of `file` at `box` when it is ready and the file has not
    // changed since.
    std::optional<LivePicture> Take(const std::string& file, PictureSize box);

private:
    struct Entry {
        std::string stamp;  // the file's size and modification time
        LivePicture picture;
    };
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    PictureSize box_;
    std::vector<std::string> wanted_;
    std::vector<std::string> kept_;
    std::map<std::string, Entry> ready_;
    std::thread worker_;
};
