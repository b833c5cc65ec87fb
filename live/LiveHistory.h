#pragma once
// Every version of the live picture shown in this talk, in the order shown,
// with the bytes of each. A viewer who joins late or looks back finds them
// all; a viewer still fetching a version the presenter has moved past finds
// it too. Pictures beyond a memory budget go to files in a private folder
// and are read back when asked for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Picture bytes the history keeps in memory before it writes the least
// recently used ones out to files.
inline constexpr size_t kHistoryMemoryBudget = size_t{256} << 20;

class LiveHistory {
public:
    using Bytes = std::shared_ptr<const std::string>;

    // `spillParent`: the folder in which a private folder for pictures
    // beyond the budget is made when first needed; empty: the per-user
    // runtime folder ($XDG_RUNTIME_DIR, else the temporary folder).
    explicit LiveHistory(size_t budget = kHistoryMemoryBudget, std::string spillParent = {});
    ~LiveHistory();
    LiveHistory(const LiveHistory&) = delete;
    LiveHistory& operator=(const LiveHistory&) = delete;

    // Shows `jpeg` and returns its version name; returns empty, changing
    // nothing, when it equals the current version. A picture shown before
    // keeps its name and is listed again.
    std::string Publish(std::string jpeg);
    // The same with the version's name already worked out (VersionOf(jpeg)).
    std::string Publish(std::string jpeg, std::string name);

    // The current version's name; empty before the first publish.
    const std::string& Current() const;
    // Every showing, oldest first; a version shown twice is listed twice.
    const std::vector<std::string>& Shown() const { return shown_; }
    // Each version once, in the order first shown.
    std::vector<std::string> FirstShown() const;
    // A number that changes whenever Shown() does.
    uint64_t Generation() const { return generation_; }

    // Starts a new talk: the history holds only the current version.
    void NewTalk();

    // The bytes of a version of this talk, or of a rendition of one made
    // with Keep; null when unknown. A picture written out is read back.
    Bytes Find(const std::string& name);
    // Keeps bytes derived from a version (a smaller rendition) under their
    // own name, in the same budget; they go when their version goes.
    void Keep(const std::string& version, const std::string& name, std::string bytes);
    // Where the bytes kept under `name` are, without reading them: in
    // memory, or in a file written out; both empty when unknown.
    struct Location {
        Bytes bytes;
        std::string file;
    };
    Location Locate(const std::string& name) const;
    // The folder private folders are made in.
    const std::string& SpillParent() const { return spillParent_; }
    // Whether bytes are kept under `name` (in memory or written out).
    bool Has(const std::string& name) const { return entries_.count(name) != 0; }

    // Bytes of pictures held in memory, and the folder pictures beyond the
    // budget went to (empty while none did).
    size_t HeldBytes() const { return held_; }
    const std::string& SpillFolder() const { return spillFolder_; }

private:
    struct Entry {
        Bytes bytes;            // null while written out
        bool written = false;   // a copy is in the spill folder
        uint64_t lastUse = 0;
        std::string version;    // the version it belongs to (itself for a version)
        size_t size = 0;
    };
    void Use(Entry& entry);
    void Spill();
    bool WriteOut(const std::string& name, Entry& entry);
    void Forget(const std::string& version);

    size_t budget_;
    std::string spillParent_;
    std::string spillFolder_;
    // After a failed write, nothing is written out again until this many
    // more uses (the folder may appear, the disk may have room again).
    static constexpr uint64_t kSpillRetryUses = 16;
    uint64_t spillRetryAt_ = 0;
    bool spillFailing_ = false;
    std::unordered_map<std::string, Entry> entries_;
    std::vector<std::string> shown_;
    uint64_t clock_ = 0;
    uint64_t generation_ = 0;
    size_t held_ = 0;
};
