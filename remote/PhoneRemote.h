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
#include "PictureWorker.h"
#include "HttpReply.h"
#include "HttpSrv.h"
#include "Presentation.h"
#include "RemoteProtocol.h"

// Failed attempts one address may make within kRemoteFailureWindow before
// each further refusal is held back, kRemoteFirstHold at first, doubling
// with each failure up to kRemoteHoldCap. With the cap on one address's
// connections this slows guessing to a few tries a second; a request with
// the right secret is never held back.
inline constexpr int kRemoteFailuresAllowed = 10;
inline constexpr std::chrono::seconds kRemoteFailureWindow{60};
inline constexpr std::chrono::milliseconds kRemoteFirstHold{500};
inline constexpr std::chrono::milliseconds kRemoteHoldCap{8000};
// The failure table is swept of addresses whose window has passed once it
// holds this many (and then again each time it has doubled).
inline constexpr size_t kRemoteFailureSweepMin = 64;
// Viewers come and go all the time in a large room: the phones hear of the
// count at most this often.
inline constexpr std::chrono::milliseconds kRemoteViewersInterval{1000};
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
    // Reads a command's body as it comes; false for a connection whose
    // POST was not the remote's.
    bool PostedData(THttpConnection* client);

    // The secret paired phones hold; new at each start.
    const std::string& Secret() const { return secret_; }
    // A new secret: every paired phone is unpaired (its stream ends).
    void RenewSecret();
    // Told when the secret changes, so the pairing codes can be drawn again.
    std::function<void()> OnSecretChanged;
    // Whether a phone has proved the present secret; the codes are hidden
    // from then on, until a new one is made. Told to OnPaired once.
    bool Paired() const { return paired_; }
    std::function<void()> OnPaired;
    // Addresses of relays: requests from them are refused like proxied ones.
    void SetRelayAddresses(std::vector<std::string> addresses) { relays_ = std::move(addresses); }

    size_t StreamCount() const { return streams_.size(); }
    // Addresses whose failed attempts are remembered, and for how long.
    size_t FailureEntries() const { return failures_.size(); }
    void SetFailureWindow(std::chrono::milliseconds window) { failureWindow_ = window; }
    RemoteState CurrentState() const;

private:
    enum class Access { Allowed, Unpaired, Relayed };
    // Whether the request holds the secret; for one that does not, how long
    // its refusal is held back.
    Access Check(THttpConnection* client, std::chrono::milliseconds& hold);
    // The 401 answer, now or after `hold`.
    void Refuse(THttpConnection* client, std::chrono::milliseconds hold);
    void TalkChanged(TalkChange change) override;
    void Apply(const RemoteCommand& command);
    void Reply(THttpConnection* client, const std::string& response);
    void ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                    std::shared_ptr<const std::string> body, bool withContent);
    void AnswerPicture(THttpConnection* client, THttpGetFlag& flags, int slide, int width, bool withContent);
    // Queues the picture of `slide` at `width` on the worker unless it is
    // kept (a job already queued is not queued twice); returns the job's
    // name, or nothing when there is nothing to make.
    std::string MakePicture(int slide, int width, bool urgent);
    void PictureMade(const std::string& name, std::string bytes, const std::string& error);
    // The picture kept of `slide` at `width`, when its file has not changed.
    std::shared_ptr<const std::string> KeptPicture(int slide, int width);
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
    };
    std::unordered_map<std::string, Failures> failures_;
    size_t sweepFailuresAt_ = kRemoteFailureSweepMin;
    std::chrono::milliseconds failureWindow_ = kRemoteFailureWindow;
    void ForgetOldFailures(std::chrono::steady_clock::time_point now);
    std::vector<THttpConnection*> streams_;
    // Connections whose refusal is held back.
    std::vector<THttpConnection*> held_;
    QTimer viewers_;
    // Command bodies being read, by connection.
    std::unordered_map<THttpConnection*, std::string> bodies_;
    struct Kept {
        std::string stamp;  // the slide file's size and time when it was made
        std::shared_ptr<const std::string> bytes;
    };
    std::map<std::pair<int, int>, Kept> pictures_;
    int picturesSeries_ = 0;
    // Pictures are made on a worker, ahead after each step while a phone is
    // paired, and the requests waiting for one not made yet, by job name.
    PictureWorker pictureWorker_;
    LaterReplies waitingForPicture_;
    bool capturing_ = false;  // as phones were last told
    bool paired_ = false;
    QTimer heartbeat_;
};
