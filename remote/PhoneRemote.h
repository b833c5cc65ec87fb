#pragma once
// The presenter's phone as a remote: it answers the /remote addresses on
// the presenter's web server for phones that hold the pairing secret, asks
// the talk to step, jump, blank and keep time as a key does, and pushes the
// talk's state down each paired phone's event stream.
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Component.h"
#include "HttpSrv.h"
#include "Presentation.h"
#include "RemoteProtocol.h"

// Failed attempts one address may make within kRemoteFailureWindow before
// its requests are refused unread for a while, the while doubling with each
// further failure up to kRemoteLockoutCap.
inline constexpr int kRemoteFailuresAllowed = 10;
inline constexpr std::chrono::seconds kRemoteFailureWindow{60};
inline constexpr std::chrono::seconds kRemoteLockoutCap{64};
// The largest command body read.
inline constexpr int kMaxRemoteCommandBytes = 1024;
// Remote pictures kept at once (thumbnails of a long deck, current and next).
inline constexpr size_t kRemotePicturesKept = 400;

class PhoneRemote : public TComponent, private TalkWatcher {
public:
    PhoneRemote(TComponent* owner, Presentation& talk);
    ~PhoneRemote() override;

    // Answers a GET (or HEAD, `withContent` false) of a remote address and
    // sets `flags`; false, touching nothing, for any other path.
    bool Answer(THttpConnection* client, THttpGetFlag& flags, bool withContent);
    // The same for a POST: a paired command's body is then read as it
    // comes (PostedData) and answered once whole.
    bool AnswerPost(THttpConnection* client, THttpGetFlag& flags);
    void PostedData(THttpConnection* client);

    // The secret paired phones hold; new at each start.
    const std::string& Secret() const { return secret_; }
    // A new secret: every paired phone is unpaired (its stream ends).
    void RenewSecret();
    // Told when the secret changes, so the pairing codes can be drawn again.
    std::function<void()> OnSecretChanged;
    // Addresses of relays: requests from them are refused like proxied ones.
    void SetRelayAddresses(std::vector<std::string> addresses) { relays_ = std::move(addresses); }

    size_t StreamCount() const { return streams_.size(); }
    RemoteState CurrentState() const;

private:
    enum class Access { Allowed, Unpaired, Relayed };
    Access Check(THttpConnection* client);
    void TalkChanged(TalkChange change) override;
    void Apply(const RemoteCommand& command);
    void Reply(THttpConnection* client, const std::string& response);
    void ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                    std::shared_ptr<const std::string> body, bool withContent);
    std::shared_ptr<const std::string> Picture(int slide, int width);
    void OpenStream(THttpConnection* client);
    void Forget(THttpConnection* client);
    void SendToStreams(const std::string& text);
    void EndStreams();

    Presentation& talk_;
    std::string secret_;
    std::vector<std::string> relays_;
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point lockedUntil;
    };
    std::unordered_map<std::string, Failures> failures_;
    std::vector<THttpConnection*> streams_;
    // Command bodies being read, by connection.
    std::unordered_map<THttpConnection*, std::string> bodies_;
    struct Kept {
        std::string stamp;  // the slide file's size and time when it was made
        std::shared_ptr<const std::string> bytes;
    };
    std::map<std::pair<int, int>, Kept> pictures_;
    int picturesSeries_ = 0;
    QTimer heartbeat_;
};
