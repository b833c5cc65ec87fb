#pragma once
// The recent versions of the live picture, newest first. A viewer told of
// a version just before the next publish still finds it here.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

inline constexpr size_t kKeptVersions = 4;

class LiveStore {
public:
    using Bytes = std::shared_ptr<const std::string>;

    explicit LiveStore(size_t kept = kKeptVersions) : kept_(kept < 1 ? 1 : kept) {}

    // Makes `jpeg` the current version and returns its name; returns empty
    // when it equals the current version (nothing changed for viewers). A
    // picture seen a few versions ago comes back under its old name.
    std::string Publish(std::string jpeg);
    // The same with the version's name already worked out (VersionOf(jpeg)),
    // for a picture prepared before it is shown.
    std::string Publish(std::string jpeg, std::string name);

    // The current version's name; empty before the first publish.
    const std::string& Current() const;
    // The bytes of a kept version; null when it is unknown or gone.
    Bytes Find(const std::string& version) const;
    size_t Size() const { return versions_.size(); }

private:
    struct Version {
        std::string name;
        Bytes bytes;
    };
    size_t kept_;
    std::deque<Version> versions_;
};
