#include "LiveHub.h"

#include <algorithm>
#include <cstring>

#include "LiveProtocol.h"
#include "LiveWebFiles.h"

namespace {

// Bytes shared by every connection that sends them: a picture fetched by a
// whole room is held once.
class SharedBytesStream : public TStream {
public:
    explicit SharedBytesStream(LiveStore::Bytes bytes) : bytes_(std::move(bytes)) {}
    long Read(void* buffer, size_t count) override {
        const size_t left = bytes_->size() - static_cast<size_t>(position_);
        const size_t n = std::min(left, count);
        std::memcpy(buffer, bytes_->data() + position_, n);
        position_ += static_cast<int64_t>(n);
        return static_cast<long>(n);
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes_->size()); }

private:
    LiveStore::Bytes bytes_;
};

LiveStore::Bytes StaticBytes(const WebFile& file) {
    // The embedded files live as long as the program; no copy is made.
    return LiveStore::Bytes(LiveStore::Bytes(), &file.bytes);
}

}  // namespace

LiveHub::LiveHub(TComponent* owner) : TComponent(owner) {
    heartbeat_.setInterval(kHeartbeatInterval);
    heartbeat_.callOnTimeout([this] { Broadcast(HeartbeatComment()); });
}

LiveHub::~LiveHub() {
    heartbeat_.stop();
    // The connections stay with their server; they only stop telling us.
    for (THttpConnection* client : streams_) client->OnFreed = {};
}

void LiveHub::SetHeartbeatInterval(std::chrono::milliseconds interval) { heartbeat_.setInterval(interval); }

bool LiveHub::Answer(THttpConnection* client, THttpGetFlag& flags, bool withContent) {
    const LiveRequest request = ParseLivePath(client->Path);
    switch (request.target) {
    case LiveTarget::None:
        if (!IsLivePath(client->Path)) return false;
        flags = gfNotFound;
        return true;
    case LiveTarget::Page:
    case LiveTarget::Script:
    case LiveTarget::Style: {
        const WebFile& file = request.target == LiveTarget::Page     ? LivePageHtml()
                              : request.target == LiveTarget::Script ? LivePageScript()
                                                                     : LivePageStyle();
        ServeBytes(client, flags, LiveReplyHeader(file.contentType, file.bytes.size(), LiveCaching::NoCache),
                   StaticBytes(file), withContent);
        return true;
    }
    case LiveTarget::Current: {
        auto json = std::make_shared<const std::string>(CurrentStateJson(store_.Current(), refreshSeconds_));
        ServeBytes(client, flags, LiveReplyHeader("application/json", json->size(), LiveCaching::NoCache), json,
                   withContent);
        return true;
    }
    case LiveTarget::Picture: {
        LiveStore::Bytes bytes = store_.Find(request.version);
        if (!bytes) {
            flags = gfNotFound;  // gone: the page moves on to the current version
            return true;
        }
        ServeBytes(client, flags, LiveReplyHeader("image/jpeg", bytes->size(), LiveCaching::Immutable), bytes,
                   withContent);
        return true;
    }
    case LiveTarget::Events:
        if (!withContent) {
            ServeBytes(client, flags, EventStreamHeader(), nullptr, false);
            return true;
        }
        OpenStream(client);
        flags = gfHandlerReplies;
        return true;
    }
    return false;
}

void LiveHub::ServeBytes(THttpConnection* client, THttpGetFlag& flags, const std::string& header,
                         LiveStore::Bytes body, bool withContent) {
    client->PutDataInSendBuffer(header);
    if (withContent) client->ContentStream = std::make_unique<SharedBytesStream>(std::move(body));
    else client->ContentStream = std::make_unique<TStringStream>(std::string());
    flags = gfServeStream;
}

void LiveHub::OpenStream(THttpConnection* client) {
    if (streamIndex_.emplace(client, streams_.size()).second) {
        streams_.push_back(client);
        client->OnFreed = [this](TObject* sender) { StreamFreed(static_cast<THttpConnection*>(sender)); };
    }
    if (!heartbeat_.isActive()) heartbeat_.start();
    // A viewer who joins late sees the current picture at once.
    SendToStream(client, EventStreamHeader() + RetryField(kReconnectMs) + VersionEvent(store_.Current()));
}

bool LiveHub::Publish(std::string jpeg) {
    std::string version = VersionOf(jpeg);
    return Publish(std::move(jpeg), std::move(version));
}

bool LiveHub::Publish(std::string jpeg, std::string name) {
    const std::string version = store_.Publish(std::move(jpeg), std::move(name));
    if (version.empty()) return false;
    Broadcast(VersionEvent(version));
    return true;
}

void LiveHub::Broadcast(const std::string& text) {
    // Sending may close a stream whose viewer has gone; its entry goes when
    // the connection is freed, later, so a copy keeps this walk simple.
    const std::vector<THttpConnection*> streams = streams_;
    for (THttpConnection* client : streams)
        if (streamIndex_.count(client)) SendToStream(client, text);
    if (streams_.empty()) heartbeat_.stop();
}

void LiveHub::SendToStream(THttpConnection* client, const std::string& text) {
    if (client->State() != wsConnected) return;
    try {
        if (client->BufferedBytes() > kMaxStreamBacklog) {
            client->Abort();  // the viewer stopped reading
            return;
        }
        client->SendStr(text);
    } catch (const std::exception&) {
        client->Abort();
    }
}

void LiveHub::StreamFreed(THttpConnection* client) {
    const auto it = streamIndex_.find(client);
    if (it == streamIndex_.end()) return;
    // The last stream takes the place of the one that goes.
    const size_t index = it->second;
    streamIndex_.erase(it);
    THttpConnection* last = streams_.back();
    streams_.pop_back();
    if (index < streams_.size()) {
        streams_[index] = last;
        streamIndex_[last] = index;
    }
}
