/*
 * Serves the remote control a phone opens in its browser, and keeps that phone up to date with the
 * talk. GET requests enter through Answer, commands through AnswerPost and then PostedData, which
 * collects the body and hands the parsed command to Apply. News runs the other way: the talk calls
 * TalkChanged, which writes events to the open streams and has slide pictures made ahead by a
 * worker. Connections are held as bare pointers in several lists, so a connection put in one has
 * OnFreed set to Forget, and leaving the list clears that handler again. Except for the page's own
 * files, requests must pass Check, which compares a bearer token with the current secret and slows
 * repeated failures.
 */
#include "PhoneRemote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Files.h"
#include "Application.h"
#include "Exceptions.h"
#include "HttpReply.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveRendition.h"
#include "RemoteWebFiles.h"
#include "SharedBytes.h"

namespace {


// The word the phone's state carries for a blanked screen. None leaves the switch and shares the
// last return, so a value outside the enumeration also reads as "none".
const char* BlankName(Blanking blanking) {
    switch (blanking) {
    case Blanking::Black: return "black";
    case Blanking::White: return "white";
    case Blanking::None: break;
    }
    return "none";
}

// One server-sent event: the empty line ends it. The JSON has to stay on a single line, because a
// raw line break inside it would end the data field early.
std::string StateEvent(const RemoteState& state) { return "data: " + RemoteStateJson(state) + "\n\n"; }

}  // namespace

// Neither timer runs yet: the heartbeat starts with the first stream and stops with the last, and
// the viewers timer starts when a count changes.
PhoneRemote::PhoneRemote(TComponent* owner, Presentation& talk)
    : TComponent(owner),
      talk_(talk),
      secret_(NewRemoteSecret()),
      pictureWorker_([this](const std::string& name, std::string bytes, const std::string& error) {
          PictureMade(name, std::move(bytes), error);
      }) {
    talk_.Watch(this);
    heartbeat_.setInterval(kHeartbeatInterval);
    heartbeat_.callOnTimeout(GuardedSlot([this] { SendToStreams(HeartbeatComment()); }));
    viewers_.setSingleShot(true);
    viewers_.setInterval(kRemoteViewersInterval);
    // Passed on as a Clock change, not as Viewers: TalkChanged answers Viewers by starting this
    // timer again, so the new count would never be sent.
    viewers_.callOnTimeout(GuardedSlot([this] { TalkChanged(TalkChange::Clock); }));
}

PhoneRemote::~PhoneRemote() {
    talk_.Unwatch(this);
    heartbeat_.stop();
    // The connections stay with their server; they only stop telling us.
    for (THttpConnection* client : streams_) client->OnFreed = {};
    for (auto& [client, body] : bodies_) client->OnFreed = {};
    for (THttpConnection* client : held_) client->OnFreed = {};
}

// Decides whether a request may control the talk, and sets how long a refusal must wait. The relay
// test comes before the token, so even the right secret is refused there, and such a request is
// not counted as a failure. A missing token counts like a wrong one.
PhoneRemote::Access PhoneRemote::Check(THttpConnection* client, std::chrono::milliseconds& hold) {
    hold = std::chrono::milliseconds(0);
    // Control never travels through a relay, whatever it carries.
    if (CameThroughProxy(client->HeaderLines) ||
        std::find(relays_.begin(), relays_.end(), client->PeerAddr()) != relays_.end())
        return Access::Relayed;
    const std::string token = BearerToken(client->HeaderLines);
    if (!token.empty() && SameSecret(token, secret_)) {
        // OnPaired is told once for each secret, at the first request that brings it; RenewSecret
        // clears the mark.
        if (!std::exchange(paired_, true) && OnPaired) OnPaired();
        return Access::Allowed;
    }
    const auto now = std::chrono::steady_clock::now();
    // Swept before the reference below is taken, since erasing could remove the very entry it
    // refers to.
    ForgetOldFailures(now);
    Failures& failures = failures_[client->PeerAddr()];
    // The window runs from an address's first failure, not its latest. A new or expired entry is
    // set to 0 here and becomes 1 in the next step.
    if (failures.count == 0 || now - failures.first > failureWindow_) failures = {0, now};
    if (++failures.count > kRemoteFailuresAllowed) {
        // The first failure beyond the allowed number waits kRemoteFirstHold, the second twice
        // that, the third four times. The exponent stops at 8, a factor of 256, which keeps the
        // shift in range however high the count climbs; kRemoteHoldCap limits the result as well.
        const int doublings = std::min(failures.count - kRemoteFailuresAllowed - 1, 8);
        hold = std::min(kRemoteFirstHold * (1 << doublings), kRemoteHoldCap);
    }
    return Access::Unpaired;
}

void PhoneRemote::ForgetOldFailures(std::chrono::steady_clock::time_point now) {
    // An address whose window has passed starts afresh anyway: its entry
    // goes. Swept when the table has doubled, so each failure costs O(1).
    if (failures_.size() < sweepFailuresAt_) return;
    std::erase_if(failures_, [this, now](const auto& entry) { return now - entry.second.first > failureWindow_; });
    // The next sweep waits until the table is twice what survived this one: with 500 entries left
    // it comes at 1000, unless kRemoteFailureSweepMin is higher.
    sweepFailuresAt_ = std::max(kRemoteFailureSweepMin, 2 * failures_.size());
}

// Sends the unauthorized reply, at once or after the hold. The wait is a timer, so other requests
// are served meanwhile. The caller must leave the reply to this method, as it may come long after
// the return.
void PhoneRemote::Refuse(THttpConnection* client, std::chrono::milliseconds hold) {
    if (hold.count() == 0) {
        Reply(client, UnauthorizedResponse());
        return;
    }
    held_.push_back(client);
    client->OnFreed = [this](TObject* sender) { Forget(static_cast<THttpConnection*>(sender)); };
    // Timed on a member, so a remote that goes first takes its timers along.
    QTimer::singleShot(hold, &heartbeat_, GuardedSlot([this, client] {
        // The pointer is looked up before it is used: Forget takes it out of held_ when the
        // connection is freed, and then it must not be touched.
        const auto it = std::find(held_.begin(), held_.end(), client);
        if (it == held_.end()) return;  // the client gave up meanwhile
        held_.erase(it);
        client->OnFreed = {};
        if (client->CanSend()) Reply(client, UnauthorizedResponse());
    }));
}

// Returns false for a path that is not the remote's, leaving it to the caller; true means flags
// tells how the reply is made. A command's path is not found here, since commands are taken only
// by AnswerPost.
bool PhoneRemote::Answer(THttpConnection* client, THttpGetFlag& flags, bool withContent) {
    if (!IsRemotePath(client->Path)) return false;
    const RemoteRequest request = ParseRemotePath(client->Path);
    if (request.target == RemoteTarget::None || request.target == RemoteTarget::Command) {
        flags = gfNotFound;
        return true;
    }
    if (CameThroughProxy(client->HeaderLines) ||
        std::find(relays_.begin(), relays_.end(), client->PeerAddr()) != relays_.end()) {
        Reply(client, ForbiddenResponse());
        flags = gfServeStream;
        return true;
    }
    switch (request.target) {
    case RemoteTarget::Page:
    case RemoteTarget::Script:
    case RemoteTarget::Style: {
        // The page holds no secret; the phone brings it in the address's fragment.
        const WebFile& file = request.target == RemoteTarget::Page     ? RemotePageHtml()
                              : request.target == RemoteTarget::Script ? RemotePageScript()
                                                                       : RemotePageStyle();
        ServeBytes(client, flags, file.contentType, StaticBytes(file.bytes),
                   withContent);
        return true;
    }
    default:
        break;
    }
    std::chrono::milliseconds hold{};
    // Relayed requests have been turned away above, so what fails here is a missing or wrong
    // token.
    if (Check(client, hold) != Access::Allowed) {
        Refuse(client, hold);
        flags = gfHandlerReplies;
        return true;
    }
    switch (request.target) {
    case RemoteTarget::State:
        ServeBytes(client, flags, "application/json",
                   std::make_shared<const std::string>(RemoteStateJson(CurrentState())), withContent);
        return true;
    case RemoteTarget::Slide:
        AnswerPicture(client, flags, request.slide, request.width, withContent);
        return true;
    case RemoteTarget::Ink:
        ServeBytes(client, flags, "text/plain",
                   std::make_shared<const std::string>(InkText(talk_.Ink())),
                   withContent);
        return true;
    case RemoteTarget::Events:
        // Without content the header alone is sent and the connection does not join the streams.
        if (!withContent) {
            Reply(client, EventStreamHeader());
            flags = gfServeStream;
            return true;
        }
        OpenStream(client);
        flags = gfHandlerReplies;
        return true;
    default:
        flags = gfNotFound;
        return true;
    }
}

bool PhoneRemote::AnswerPost(THttpConnection* client, THttpGetFlag& flags) {
    if (!IsRemotePath(client->Path)) return false;
    // Answered here, not with the server's not-found page: the reply is sent
    // now and the body, if any, is let go with the connection.
    flags = gfHandlerReplies;
    if (ParseRemotePath(client->Path).target != RemoteTarget::Command) {
        client->SendNotFound();
        client->CloseDelayed();
        return true;
    }
    std::chrono::milliseconds hold{};
    switch (Check(client, hold)) {
    case Access::Relayed: Reply(client, ForbiddenResponse()); return true;
    case Access::Unpaired: Refuse(client, hold); return true;
    case Access::Allowed: break;
    }
    // Checked before a byte of the body is read, so a missing, empty or oversized length never
    // starts collecting.
    if (client->HdrContentLength < 1 || client->HdrContentLength > kMaxRemoteCommandBytes) {
        Reply(client, BadRequestResponse());
        return true;
    }
    // The body is read as bytes, not lines; lines again for the next request.
    client->LineMode = false;
    // Makes the entry PostedData looks for, and empties one left from before.
    bodies_[client].clear();
    client->OnFreed = [this](TObject* sender) { Forget(static_cast<THttpConnection*>(sender)); };
    flags = gfTakePostedData;
    return true;
}

// Called as parts of the body arrive; returns false for a connection whose body is not awaited.
// With a length of 40 and parts of 25 and 20 bytes, the first call only stores, and the second has
// 45 and parses the first 40.
bool PhoneRemote::PostedData(THttpConnection* client) {
    const auto it = bodies_.find(client);
    if (it == bodies_.end()) return false;
    std::string& body = it->second;
    body += client->ReceiveStr();
    if (body.size() < static_cast<size_t>(client->HdrContentLength)) return true;
    // Copied out before the entry is erased, because body refers to the string inside it.
    const std::string text = body.substr(0, static_cast<size_t>(client->HdrContentLength));
    bodies_.erase(it);
    client->OnFreed = {};
    client->LineMode = true;
    client->TakesPostedData = false;
    const std::optional<RemoteCommand> command = ParseRemoteCommand(text);
    if (!command) {
        Reply(client, BadRequestResponse());
        return true;
    }
    // While the screen is shared the capture ticks own the slide number:
    // a phone may keep time, never step or blank.
    const bool capturing = talk_.Capturing() && CommandMovesSlides(*command);
    bool applies = !capturing && CommandApplies(*command, talk_.State().SlideNumber);
    std::string reason = capturing ? kRemoteCaptureReason : "";
    if (applies) {
        try {
            Apply(*command);
        } catch (const std::exception& e) {
            // A slide that cannot be read was taken back, a full disk kept
            // the step: the presenter reads why, the phone what is true.
            Application().ShowException(e.what());
            applies = false;
            reason = e.what();
        }
    }
    // The state is read after the command has run, so the reply shows the phone where the talk
    // stands now, also when the command was refused or failed.
    const std::string json = RemoteCommandReply(applies, reason, CurrentState());
    QueueOk(*client, "application/json", std::make_unique<TStringStream>(json), HttpCaching::NoCache, true);
    client->StartStreaming();
    return true;
}

// Carries out a command already found to apply; exceptions pass to PostedData, which reports them.
// Point and InkBegin read the first point, so the command must hold at least one.
void PhoneRemote::Apply(const RemoteCommand& command) {
    switch (command.action) {
    case RemoteAction::Next: talk_.Next(); break;
    case RemoteAction::Prior: talk_.Back(); break;
    case RemoteAction::GoTo: talk_.GoTo(command.to); break;
    case RemoteAction::Black: talk_.SetBlanking(Blanking::Black); break;
    case RemoteAction::White: talk_.SetBlanking(Blanking::White); break;
    case RemoteAction::Unblank: talk_.SetBlanking(Blanking::None); break;
    case RemoteAction::TimerPause:
        // A repeated pause finds the timer started and paused and changes nothing; a bare toggle
        // would set it running again.
        if (!talk_.TimerStarted() || !talk_.TimerPaused()) talk_.ToggleTimerPause();
        break;
    case RemoteAction::TimerResume:
        // Started by hand before the first step, or paused: running now.
        if (!talk_.TimerStarted()) talk_.ToggleTimerPause();
        if (talk_.TimerPaused()) talk_.ToggleTimerPause();
        break;
    case RemoteAction::TimerReset: talk_.ResetTimer(); break;
    case RemoteAction::Point: talk_.PointAt(command.points.front()); break;
    case RemoteAction::PointGone: talk_.PointerGone(); break;
    case RemoteAction::InkBegin: {
        // The first point begins the stroke and the others extend it: of four points, three go to
        // ExtendStroke. An id of 0 means there is no stroke to extend.
        const uint32_t id = talk_.BeginStroke(command.tool, command.points.front());
        const auto rest = std::span(command.points).subspan(1);
        if (id != 0 && !rest.empty()) talk_.ExtendStroke(id, rest);
        break;
    }
    case RemoteAction::InkMore: talk_.ExtendStroke(talk_.Ink().Drawing(), command.points); break;
    case RemoteAction::InkEnd: talk_.EndStroke(); break;
    case RemoteAction::InkUndo: talk_.UndoStroke(); break;
    case RemoteAction::InkClear: talk_.ClearInk(); break;
    }
}

// Gathers what the phone shows. While the screen is captured, slide, count, blanking and notes
// keep their defaults, and only the timer, series and viewers are filled in.
RemoteState PhoneRemote::CurrentState() const {
    RemoteState state;
    if (talk_.Capturing()) {
        // The capture files are no slides of the presenter's.
        state.capture = true;
        state.timerStarted = talk_.TimerStarted();
        state.timerPaused = talk_.TimerPaused();
        state.timerMs = talk_.ElapsedMs();
        state.series = talk_.SeriesCount();
        state.viewers = talk_.Viewers();
        return state;
    }
    state.slide = talk_.State().SlideNumber;
    state.count = talk_.LastSlide();
    state.blank = BlankName(talk_.CurrentBlanking());
    state.timerStarted = talk_.TimerStarted();
    state.timerPaused = talk_.TimerPaused();
    state.timerMs = talk_.ElapsedMs();
    state.notes = talk_.Notes(state.slide);
    state.series = talk_.SeriesCount();
    state.viewers = talk_.Viewers();
    return state;
}

void PhoneRemote::TalkChanged(TalkChange change) {
    // A capture tick changes nothing a phone is shown; entering or leaving does.
    if (change == TalkChange::Capture && std::exchange(capturing_, talk_.Capturing()) == talk_.Capturing()) return;
    // The phone's state holds no marks: it shows its own finger, and reads
    // the slide's ink again when told it changed.
    if (change == TalkChange::Pointer) return;
    if (change == TalkChange::Ink) {
        if (!streams_.empty()) SendToStreams(RemoteInkEvent(talk_.State().SlideNumber));
        return;
    }
    // A paired phone shows the current and next slides: their pictures are
    // made ahead, before it asks.
    if (paired_ && (change == TalkChange::Step || change == TalkChange::Series) && !talk_.Capturing()) {
        const int n = talk_.State().SlideNumber;
        // Pictures still waiting from an earlier step give way, so quick stepping does not pile up
        // work for slides already passed. After the last slide, n + 1 has no slide and MakePicture
        // does nothing.
        pictureWorker_.DropAhead();
        for (const int slide : {n, n + 1}) MakePicture(slide, kRemotePictureWidths[1], false);
    }
    // Tested only after the pictures are started, so a paired phone without an open stream still
    // finds them made.
    if (streams_.empty()) return;
    if (change == TalkChange::Viewers) {
        // A running timer is left alone: a burst of changes gives one event, and steady changes
        // cannot keep putting it off.
        if (!viewers_.isActive()) viewers_.start();
        return;
    }
    SendToStreams(StateEvent(CurrentState()));
}

namespace {

// A picture job's name: the series, the slide, the width and the file's
// stamp, so a result made for a file since changed is not kept as new.
std::string PictureJobName(int series, int slide, int width, const std::string& stamp) {
    return std::to_string(series) + "/" + std::to_string(slide) + "/" + std::to_string(width) + "/" + stamp;
}

}  // namespace

// The stored picture, or null when it has to be made. A new series empties the store, since the
// same slide number then means another file. A picture whose file has changed counts as missing,
// but its entry stays until PictureMade replaces it.
std::shared_ptr<const std::string> PhoneRemote::KeptPicture(int slide, int width) {
    if (picturesSeries_ != talk_.SeriesCount()) {
        pictures_.clear();
        picturesSeries_ = talk_.SeriesCount();
    }
    if (!talk_.HasSlide(slide) || talk_.NotYetRendered(slide)) return nullptr;
    const auto it = pictures_.find({slide, width});
    if (it == pictures_.end() || it->second.stamp != FileIdentity(talk_.SlideFile(slide))) return nullptr;
    return it->second.bytes;
}

// Hands the picture to the worker and returns the job's name. Empty means no job was started: no
// slide, not rendered, no readable stamp, or a picture already kept.
std::string PhoneRemote::MakePicture(int slide, int width, bool urgent) {
    // A deck's slide not rendered yet has no picture for now.
    if (!talk_.HasSlide(slide) || talk_.NotYetRendered(slide) || KeptPicture(slide, width)) return {};
    const std::string file = talk_.SlideFile(slide);
    const std::string stamp = FileIdentity(file);
    if (stamp.empty()) return {};
    std::string name = PictureJobName(talk_.SeriesCount(), slide, width, stamp);
    // The file name and width are captured by value, as the job may run after this method has
    // returned.
    pictureWorker_.Make(name, [file, width] { return RenditionOfJpegFile(file, {width, width}); }, urgent);
    return name;
}

void PhoneRemote::AnswerPicture(THttpConnection* client, THttpGetFlag& flags, int slide, int width,
                                bool withContent) {
    if (auto bytes = KeptPicture(slide, width)) {
        ServeBytes(client, flags, "image/jpeg", bytes, withContent);
        return;
    }
    const std::string name = MakePicture(slide, width, true);
    // KeptPicture has just found nothing, so an empty name is taken to mean there is no picture to
    // be had.
    if (name.empty()) {
        flags = gfNotFound;
        return;
    }
    // Answered once the worker has made it; every other request meanwhile
    // is served as usual.
    waitingForPicture_.Hold(name, client, withContent);
    flags = gfHandlerReplies;
}

void PhoneRemote::PictureMade(const std::string& name, std::string bytes, const std::string& error) {
    int series = 0, slide = 0, width = 0;
    // Finds the third slash; the stamp is all that follows, slashes included. "2/7/640/ab/c" gives
    // series 2, slide 7, width 640 and stamp "ab/c".
    const size_t stampAt = name.find('/', name.find('/', name.find('/') + 1) + 1);
    std::sscanf(name.c_str(), "%d/%d/%d/", &series, &slide, &width);
    const std::string stamp = name.substr(stampAt + 1);
    std::shared_ptr<const std::string> picture;
    if (!error.empty()) {
        std::cerr << "kelvane: no remote picture of slide " << slide << ": " << error << std::endl;
    } else {
        picture = std::make_shared<const std::string>(std::move(bytes));
        KeptPicture(slide, width);  // forgets an earlier series' pictures
        // A picture of an earlier series is not stored, but requests waiting for it by name are
        // still answered below.
        if (series == talk_.SeriesCount()) {
            // A full store gives up the first entry in its own order, not the oldest or least
            // used.
            if (pictures_.size() >= kRemotePicturesKept) pictures_.erase(pictures_.begin());
            pictures_[{slide, width}] = {stamp, picture};
        }
    }
    // Those waiting share one copy of the bytes, each through a stream of its own; false reports
    // that no picture could be made.
    waitingForPicture_.Answer(name, [&picture](THttpConnection& client, bool withContent) {
        if (!picture) return false;
        QueueOk(client, "image/jpeg", std::make_unique<SharedBytesStream>(picture), HttpCaching::NoCache,
                withContent);
        return true;
    });
}

void PhoneRemote::Reply(THttpConnection* client, const std::string& response) {
    // A whole response of its own; the connection ends after it.
    client->KeepOpen = false;
    client->PutDataInSendBuffer(response);
    // The response already holds header and body, so the content stream that follows is empty.
    client->ContentStream = std::make_unique<TStringStream>(std::string());
    client->StartStreaming();
}

void PhoneRemote::ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                             std::shared_ptr<const std::string> body, bool withContent) {
    QueueOk(*client, contentType, std::make_unique<SharedBytesStream>(std::move(body)), HttpCaching::NoCache,
            withContent);
    flags = gfServeStream;
}

// Registers the connection before sending, so that Forget can take it out again if the first send
// fails. The first event is the full state, so the phone need not wait for a change.
void PhoneRemote::OpenStream(THttpConnection* client) {
    if (std::find(streams_.begin(), streams_.end(), client) == streams_.end()) streams_.push_back(client);
    client->OnFreed = [this](TObject* sender) { Forget(static_cast<THttpConnection*>(sender)); };
    if (!heartbeat_.isActive()) heartbeat_.start();
    try {
        client->SendStr(EventStreamHeader() + RetryField(kReconnectMs) + StateEvent(CurrentState()));
    } catch (const std::exception&) {
        client->Abort();
    }
}

// Runs when a connection is freed and clears it from the three lists, whichever it was in.
void PhoneRemote::Forget(THttpConnection* client) {
    streams_.erase(std::remove(streams_.begin(), streams_.end(), client), streams_.end());
    bodies_.erase(client);
    held_.erase(std::remove(held_.begin(), held_.end(), client), held_.end());
    if (streams_.empty()) heartbeat_.stop();
}

void PhoneRemote::SendToStreams(const std::string& text) {
    // Works on a copy, because aborting a connection may free it, and Forget would then change
    // streams_ during the loop.
    const std::vector<THttpConnection*> streams = streams_;
    for (THttpConnection* client : streams) {
        if (client->State() != wsConnected) continue;
        try {
            // A phone that reads too slowly is dropped, so unsent events cannot pile up in memory
            // without limit.
            if (client->BufferedBytes() > kMaxStreamBacklog) client->Abort();
            else client->SendStr(text);
        } catch (const std::exception&) {
            client->Abort();
        }
    }
}

void PhoneRemote::EndStreams() {
    const std::vector<THttpConnection*> streams = streams_;
    for (THttpConnection* client : streams) {
        // Cleared before closing, so Forget does not run for these; the list is emptied in one go
        // below.
        client->OnFreed = {};
        client->Close();
    }
    streams_.clear();
    heartbeat_.stop();
}

void PhoneRemote::RenewSecret() {
    // A guesser's slow-down outlasts the code it guessed at.
    secret_ = NewRemoteSecret();
    paired_ = false;
    // The token is checked only when a stream opens, so streams opened with the old secret have to
    // be ended here. The new secret is already set, and a phone that returns at once is measured
    // against it.
    EndStreams();
    if (OnSecretChanged) OnSecretChanged();
}
