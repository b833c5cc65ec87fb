#pragma once
// The live viewer's server side: it answers the /live addresses on the
// presenter's web server, keeps every version of the picture shown in the
// talk, and pushes a notice down every open event stream when the picture
// changes.
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Component.h"
#include "HttpSrv.h"
#include "HandoutFile.h"
#include "LiveHistory.h"
#include "HttpReply.h"
#include "Ink.h"
#include "LiveProtocol.h"
#include "PictureWorker.h"
#include "StreamFanOut.h"

// How often an idle stream gets a comment line.
inline constexpr std::chrono::milliseconds kHeartbeatInterval = std::chrono::seconds(20);
// How soon a browser reconnects after losing its stream.
inline constexpr int kReconnectMs = 2000;
// Unsent bytes a stream may pile up (a viewer that stopped reading) before
// it is dropped; notices are small, so this is hundreds of them.
inline constexpr size_t kMaxStreamBacklog = 64 * 1024;
// The pointer's and the ink's notices go out at most this often: a stroke
// drawn continuously costs viewers a few hundred bytes a second.
inline constexpr std::chrono::milliseconds kMarkInterval{33};

class LiveHub : public TComponent {
public:
    // `historyBudget` and `spillParent`: see LiveHistory.
    explicit LiveHub(TComponent* owner, size_t historyBudget = kHistoryMemoryBudget, std::string spillParent = {});
    ~LiveHub() override;

    // Answers `client`'s request when its path is a live address and sets
    // `flags` accordingly; returns false, touching nothing, for any other
    // path. `withContent` is false for HEAD.
    bool Answer(THttpConnection* client, THttpGetFlag& flags, bool withContent);

    // Makes `jpeg` the current picture and tells every stream, unless it
    // equals the current one. Returns whether viewers were told.
    bool Publish(std::string jpeg);
    // The same for a picture whose version name is known (VersionOf(jpeg)).
    // `ink`, when given, is the whole ink of the slide it shows (InkText):
    // kept with the version and told right after its notice.
    bool Publish(std::string jpeg, std::string version, std::optional<std::string> ink = std::nullopt);

    // The presenter's marks on the current version: a change of its ink
    // (`whole` is its ink after the change) and the pointer. Open pages are
    // told at most every kMarkInterval, the changes since joined.
    void InkChanged(const InkChange& change, const SlideInk& whole);
    void PointerMoved(const std::optional<InkPoint>& at);
    // Sends what is waiting now (before a new version's notice).
    void FlushMarks();

    // Told of each version when it becomes the current picture, a repeat
    // included, right after viewers were told.
    std::function<void(const std::string& version)> OnShown;
    // Told of each notice right after it went down the streams: its event
    // name ("" for a new version, "text", "history") and its data (the
    // version, or "changed"). Heartbeats are not notices.
    std::function<void(std::string_view event, std::string_view data)> OnNotice;

    // Keeps the text on `version` (SlideTextJson) and tells open pages;
    // false, keeping nothing, when the version is not of this talk.
    bool SetText(const std::string& version, std::string json);
    bool HasText(const std::string& version) const { return history_.Has(TextName(version)); }
    // The bytes kept under `name`: a version, a rendition or a text.
    LiveHistory::Bytes Find(const std::string& name) { return history_.Find(name); }

    // Starts a new talk: viewers' history begins again at the current picture.
    void NewTalk();
    // What viewers may do beyond following; open pages are told.
    void SetRights(AudienceRights rights);
    AudienceRights Rights() const { return rights_; }
    // The width of the pictures published (the live box's), so pages are
    // offered only renditions smaller than it.
    void SetPictureWidth(int width) { pictureWidth_ = width; }

    // The presenter's refresh interval, for viewers that cannot hold a stream.
    void SetRefreshSeconds(int seconds) { refreshSeconds_ = seconds; }
    void SetHeartbeatInterval(std::chrono::milliseconds interval);

    const LiveHistory& History() const { return history_; }
    size_t StreamCount() const { return streams_.size(); }
    bool HasStream(const THttpConnection* client) const { return streams_.count(client) > 0; }
    const StreamFanOut& FanOut() const { return fanOut_; }

private:
    void OpenStream(THttpConnection* client);
    void StreamFreed(THttpConnection* client);
    void Broadcast(std::string text);
    // The ink kept with `version`'s as its text ("=" when none).
    std::string InkTextOf(const std::string& version);
    void MarksWaiting();
    static void ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                           HttpCaching caching, LiveHistory::Bytes body, bool withContent, std::string_view extra = {});
    void AnswerPicture(THttpConnection* client, THttpGetFlag& flags, const LiveRequest& request, bool withContent);
    // Queues the rendition `width` of `version` on the worker unless the
    // version is its own rendition (no wider); false then.
    bool MakeRendition(const std::string& version, int width, bool urgent);
    void RenditionMade(const std::string& name, std::string bytes, const std::string& error);
    void AnswerHandout(THttpConnection* client, THttpGetFlag& flags, bool withContent);
    std::vector<HandoutSource> HandoutPages() const;
    // Queues the handout's header and file; false when the file is gone.
    bool SendHandout(THttpConnection* client, bool withContent);
    void HandoutMade();

    LiveHistory history_;
    AudienceRights rights_;
    int pictureWidth_ = 1920;
    // The handout, made on a worker, and the requests waiting for it.
    std::unique_ptr<HandoutFile> handout_;
    LaterReplies waitingForHandout_;
    // Smaller renditions, made on a worker after each publish, and the
    // requests waiting for one asked for before it was made, by name.
    PictureWorker renditions_;
    LaterReplies waitingForPicture_;
    uint64_t texts_ = 0;  // texts kept so far: a new one makes a new handout
    // The open streams, each with its id at the fan-out, which writes to
    // them on its own thread.
    std::unordered_map<const THttpConnection*, uint64_t> streams_;
    StreamFanOut fanOut_;
    int refreshSeconds_ = 3;
    // The marks waiting for their next notice, and when the last went out.
    std::vector<InkChange> pendingInk_;
    std::optional<std::optional<InkPoint>> pendingPointer_;
    std::chrono::steady_clock::time_point lastMarks_{};
    QTimer marksTimer_;
};
