/*
 * Keeps a talk's pictures by name, in memory up to a budget and beyond it in files of a private
 * folder. Publish, Keep and Find stamp the entry they touch through Use, then call Spill, which
 * writes out and drops the least recently used bytes. held_ must equal the summed sizes of the
 * entries whose bytes are in memory, so it changes wherever bytes are set or dropped. shown_ lists
 * the showings in order, repeats included, while entries_ has one entry a name.
 */
#include "LiveHistory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "LiveProtocol.h"

namespace {

std::string DefaultSpillParent() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        // A relative or empty value is passed over.
        if (value && value[0] == '/') return value;
    }
    return "/tmp";
}

bool WriteFileOnce(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close can report a write that failed late, so its result counts as well.
    return ::close(fd) == 0 && done == bytes.size();
}

// The whole file, or nothing when it cannot be read in full.
std::shared_ptr<const std::string> ReadFileOnce(const std::string& path, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) return nullptr;
    return std::make_shared<const std::string>(std::move(bytes));
}

}  // namespace

LiveHistory::LiveHistory(size_t budget, std::string spillParent)
    : budget_(budget), spillParent_(spillParent.empty() ? DefaultSpillParent() : std::move(spillParent)) {}

LiveHistory::~LiveHistory() {
    if (spillFolder_.empty()) return;
    for (const auto& [name, entry] : entries_)
        if (entry.written) ::unlink((spillFolder_ + "/" + name).c_str());
    ::rmdir(spillFolder_.c_str());
}

std::string LiveHistory::Publish(std::string jpeg) {
    // Named before the move: within one call the order of the arguments is unspecified, and jpeg
    // could already be empty.
    std::string name = VersionOf(jpeg);
    return Publish(std::move(jpeg), std::move(name));
}

std::string LiveHistory::Publish(std::string jpeg, std::string name) {
    // Showing the same picture twice running changes nothing and returns an empty name; A, B, A
    // counts as three showings.
    if (!shown_.empty() && shown_.back() == name) return {};
    auto [it, added] = entries_.try_emplace(name);
    Entry& entry = it->second;
    if (added) {
        entry.version = name;
        entry.size = jpeg.size();
        entry.bytes = std::make_shared<const std::string>(std::move(jpeg));
        held_ += entry.size;
    } else if (!entry.bytes) {
        // Shown again while written out: the bytes at hand spare a read.
        entry.bytes = std::make_shared<const std::string>(std::move(jpeg));
        held_ += entry.size;
    }
    // Done before Spill, which spares the last name shown: the new picture must not be written out
    // at once.
    shown_.push_back(name);
    ++generation_;
    Use(entry);
    Spill();
    return name;
}

const std::string& LiveHistory::Current() const {
    static const std::string none;
    return shown_.empty() ? none : shown_.back();
}

std::vector<std::string> LiveHistory::FirstShown() const {
    std::vector<std::string> first;
    std::unordered_map<std::string_view, bool> seen;
    for (const std::string& name : shown_)
        if (seen.emplace(name, true).second) first.push_back(name);
    return first;
}

void LiveHistory::NewTalk() {
    // A copy, as clear() below destroys the string Current() refers to.
    const std::string current = Current();
    std::vector<std::string> gone;
    // Pictures kept for the current version stay with it. The names are gathered first because
    // Forget erases from the map being walked.
    for (const auto& [name, entry] : entries_)
        if (entry.version != current) gone.push_back(name);
    for (const std::string& name : gone) Forget(name);
    shown_.clear();
    if (!current.empty()) shown_.push_back(current);
    ++generation_;
}

LiveHistory::Bytes LiveHistory::Find(const std::string& name) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    if (!entry.bytes) {
        entry.bytes = ReadFileOnce(spillFolder_ + "/" + name, entry.size);
        if (!entry.bytes) return nullptr;
        held_ += entry.size;
    }
    // Held here because Spill may drop this entry's bytes again when the budget is tight.
    Bytes bytes = entry.bytes;
    Use(entry);
    Spill();
    return bytes;
}

// Does not read the file or count as a use, so asking leaves the spill order alone.
LiveHistory::Location LiveHistory::Locate(const std::string& name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return {};
    if (it->second.bytes) return {it->second.bytes, {}};
    return {nullptr, it->second.written ? spillFolder_ + "/" + name : std::string()};
}

void LiveHistory::Keep(const std::string& version, const std::string& name, std::string bytes) {
    if (!entries_.count(version)) return;  // the version went meanwhile
    auto [it, added] = entries_.try_emplace(name);
    Entry& entry = it->second;
    if (!added && entry.bytes) held_ -= entry.size;
    entry.version = version;
    entry.size = bytes.size();
    entry.bytes = std::make_shared<const std::string>(std::move(bytes));
    // A file written earlier holds the old bytes, so the next spill must write again.
    entry.written = false;
    held_ += entry.size;
    Use(entry);
    Spill();
}

void LiveHistory::Use(Entry& entry) { entry.lastUse = ++clock_; }

void LiveHistory::Spill() {
    const std::string& current = Current();
    // After a failed write nothing is spilled until enough further uses have passed, and held_ may
    // stay over the budget meanwhile.
    if (clock_ < spillRetryAt_) return;
    // With a budget of 10 and 14 held, dropping the oldest of size 3 leaves 11, the next of size 2
    // leaves 9, and the loop ends.
    while (held_ > budget_) {
        // The least recently used picture in memory, never the one on show.
        Entry* oldest = nullptr;
        const std::string* oldestName = nullptr;
        for (auto& [name, entry] : entries_) {
            if (!entry.bytes || name == current) continue;
            if (!oldest || entry.lastUse < oldest->lastUse) {
                oldest = &entry;
                oldestName = &name;
            }
        }
        if (!oldest) return;
        if (!oldest->written && !WriteOut(*oldestName, *oldest)) return;
        oldest->bytes.reset();  // a transfer still sending it keeps its own reference
        held_ -= oldest->size;
    }
}

bool LiveHistory::WriteOut(const std::string& name, Entry& entry) {
    if (spillFolder_.empty()) {
        std::string pattern = spillParent_ + "/kelvane-history-XXXXXX";
        // mkdtemp fills in the name in place; on failure the folder stays unset and the next try
        // makes it.
        if (::mkdtemp(pattern.data())) spillFolder_ = pattern;
    }
    if (!spillFolder_.empty() && WriteFileOnce(spillFolder_ + "/" + name, *entry.bytes)) {
        entry.written = true;
        spillFailing_ = false;
        return true;
    }
    // Kept in memory for now and tried again later; said once a streak.
    if (!spillFailing_)
        std::cerr << "kelvane: cannot write the talk's older pictures to " << spillParent_ << ": "
                  << std::strerror(errno) << "; they stay in memory for now" << std::endl;
    spillFailing_ = true;
    spillRetryAt_ = clock_ + kSpillRetryUses;
    return false;
}

void LiveHistory::Forget(const std::string& name) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return;
    // Bytes written out were already taken off held_ when they were dropped.
    if (it->second.bytes) held_ -= it->second.size;
    if (it->second.written) ::unlink((spillFolder_ + "/" + name).c_str());
    entries_.erase(it);
}
