#include "LiveStore.h"

#include <algorithm>

#include "LiveProtocol.h"

std::string LiveStore::Publish(std::string jpeg) {
    std::string name = VersionOf(jpeg);
    return Publish(std::move(jpeg), std::move(name));
}

std::string LiveStore::Publish(std::string jpeg, std::string name) {
    if (!versions_.empty() && versions_.front().name == name) return {};
    const auto old = std::find_if(versions_.begin(), versions_.end(), [&](const Version& v) { return v.name == name; });
    Version version;
    if (old != versions_.end()) {
        version = std::move(*old);
        versions_.erase(old);
    } else {
        version = {name, std::make_shared<const std::string>(std::move(jpeg))};
    }
    versions_.push_front(std::move(version));
    while (versions_.size() > kept_) versions_.pop_back();
    return name;
}

const std::string& LiveStore::Current() const {
    static const std::string none;
    return versions_.empty() ? none : versions_.front().name;
}

LiveStore::Bytes LiveStore::Find(const std::string& version) const {
    for (const Version& v : versions_)
        if (v.name == version) return v.bytes;
    return nullptr;
}
