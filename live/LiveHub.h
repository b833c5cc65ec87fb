#pragma once
// The live viewer's server side: it answers the /live addresses on the
// presenter's web server, keeps the recent versions of the picture, and
// pushes a notice down every open event stream when the picture changes.
#include <QTimer>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "Component.h"
#include "HttpSrv.h"
#include "LiveStore.h"

// How often an idle stream gets a comment line.
inline constexpr std::chrono::milliseconds kHeartbeatInterval = std::chrono::seconds(20);
// How soon a browser reconnects after losing its stream.
inline constexpr int kReconnectMs = 2000;
// Unsent bytes a stream may pile up (a viewer that stopped reading) before
// it is dropped; notices are small, so this is hundreds of them.
inline constexpr size_t kMaxStreamBacklog = 64 * 1024;

class LiveHub : public TComponent {
public:
    explicit LiveHub(TComponent* owner);
    ~LiveHub() override;

    // Answers `client`'s request when its path is a live address and sets
    // `flags` accordingly; returns false, touching nothing, for any other
    // path. `withContent` is false for HEAD.
    bool Answer(THttpConnection* client, THttpGetFlag& flags, bool withContent);

    // Makes `jpeg` the current picture and tells every stream, unless it
    // equals the current one. Returns whether viewers were told.
    bool Publish(std::string jpeg);
    // The same for a picture whose version name is known (VersionOf(jpeg)).
    bool Publish(std::string jpeg, std::string version);

    // The presenter's refresh interval, for viewers that cannot hold a stream.
    void SetRefreshSeconds(int seconds) { refreshSeconds_ = seconds; }
    void SetHeartbeatInterval(std::chrono::milliseconds interval);

    const LiveStore& Store() const { return store_; }
    size_t StreamCount() const { return streams_.size(); }

private:
    void OpenStream(THttpConnection* client);
    void StreamFreed(THttpConnection* client);
    void SendToStream(THttpConnection* client, const std::string& text);
    void Broadcast(const std::string& text);
    static void ServeBytes(THttpConnection* client, THttpGetFlag& flags, const std::string& header,
                           LiveStore::Bytes body, bool withContent);

    LiveStore store_;
    // The open streams in no particular order, and where each one is: a
    // room whose streams close at once (the network gone, the server
    // stopped) costs no walk of the list per stream.
    std::vector<THttpConnection*> streams_;
    std::unordered_map<const THttpConnection*, size_t> streamIndex_;
    QTimer heartbeat_;
    int refreshSeconds_ = 3;
};
