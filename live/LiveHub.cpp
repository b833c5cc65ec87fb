#include "LiveHub.h"

#include <algorithm>
#include <cstring>

#include <iostream>

#include "Application.h"
#include "Exceptions.h"
#include "Files.h"
#include "Handout.h"
#include "HttpReply.h"
#include "JpegResults.h"
#include "LiveRendition.h"
#include "LiveWebFiles.h"
#include "SharedBytes.h"


// A named event that has open pages fetch the history again: a new talk
// began, or what viewers may do changed. Viewers that only follow ignore it.
constexpr const char* kHistoryChangedEvent = "event: history\ndata: changed\n\n";

LiveHub::LiveHub(TComponent* owner, size_t historyBudget, std::string spillParent)
    : TComponent(owner),
      history_(historyBudget, std::move(spillParent)),
      handout_(std::make_unique<HandoutFile>(history_.SpillParent(), [this] { HandoutMade(); })),
      renditions_([this](const std::string& name, std::string bytes, const std::string& error) {
          RenditionMade(name, std::move(bytes), error);
      }),
      fanOut_(kHeartbeatInterval, HeartbeatComment(), kMaxStreamBacklog) {
    marksTimer_.setSingleShot(true);
    marksTimer_.callOnTimeout(GuardedSlot([this] { FlushMarks(); }));
}

LiveHub::~LiveHub() {
    // The connections stay with their server; they only stop telling us.
    for (const auto& stream : streams_) const_cast<THttpConnection*>(stream.first)->OnFreed = {};
}

void LiveHub::SetHeartbeatInterval(std::chrono::milliseconds interval) { fanOut_.SetHeartbeat(interval); }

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
        ServeBytes(client, flags, file.contentType, HttpCaching::NoCache, StaticBytes(file.bytes), withContent);
        return true;
    }
    case LiveTarget::Current: {
        auto json = std::make_shared<const std::string>(CurrentStateJson(history_.Current(), refreshSeconds_));
        ServeBytes(client, flags, "application/json", HttpCaching::NoCache, json, withContent);
        return true;
    }
    case LiveTarget::History: {
        // Without looking back a viewer learns of the current version only.
        const std::vector<std::string> shown =
            rights_.lookBack || history_.Shown().empty() ? history_.Shown()
                                                         : std::vector<std::string>{history_.Current()};
        auto json = std::make_shared<const std::string>(HistoryJson(shown, rights_, pictureWidth_));
        ServeBytes(client, flags, "application/json", HttpCaching::NoCache, json, withContent);
        return true;
    }
    case LiveTarget::Handout:
        AnswerHandout(client, flags, withContent);
        return true;
    case LiveTarget::Picture:
        AnswerPicture(client, flags, request, withContent);
        return true;
    case LiveTarget::Text: {
        LiveHistory::Bytes json = history_.Find(TextName(request.version));
        if (!json) {
            flags = gfNotFound;  // not read yet, or not of this talk
            return true;
        }
        ServeBytes(client, flags, "application/json; charset=utf-8", HttpCaching::Immutable, json, withContent);
        return true;
    }
    case LiveTarget::Ink: {
        if (!history_.Has(request.version)) {
            flags = gfNotFound;
            return true;
        }
        auto text = std::make_shared<const std::string>(InkTextOf(request.version));
        ServeBytes(client, flags, "text/plain; charset=utf-8", HttpCaching::NoCache, text, withContent);
        return true;
    }
    case LiveTarget::Events:
        if (!withContent) {
            client->PutDataInSendBuffer(EventStreamHeader());
            client->ContentStream = std::make_unique<TStringStream>(std::string());
            flags = gfServeStream;
            return true;
        }
        OpenStream(client);
        flags = gfHandlerReplies;
        return true;
    }
    return false;
}

void LiveHub::AnswerPicture(THttpConnection* client, THttpGetFlag& flags, const LiveRequest& request,
                            bool withContent) {
    LiveHistory::Bytes bytes = history_.Find(request.width == 0 ? request.version
                                                                : RenditionName(request.version, request.width));
    if (!bytes && request.width != 0 && history_.Has(request.version)) {
        // Not made yet (asked for before the worker got to it, or an older
        // version): the worker makes it next and the request is answered
        // then; everyone else is served meanwhile.
        if (MakeRendition(request.version, request.width, true) ||
            renditions_.Pending(RenditionName(request.version, request.width))) {
            waitingForPicture_.Hold(RenditionName(request.version, request.width), client, withContent);
            flags = gfHandlerReplies;
            return;
        }
        // A version no wider than the rendition is its own rendition.
        bytes = history_.Find(request.version);
    }
    if (!bytes) {
        flags = gfNotFound;  // not of this talk: the page moves on to the current version
        return;
    }
    ServeBytes(client, flags, "image/jpeg", HttpCaching::Immutable, bytes, withContent);
}

bool LiveHub::MakeRendition(const std::string& version, int width, bool urgent) {
    const std::string name = RenditionName(version, width);
    if (history_.Has(name)) return false;
    LiveHistory::Bytes full = history_.Find(version);
    if (!full) return false;
    try {
        if (ReadJpegHeader(*full).width <= width) return false;
    } catch (const Exception&) {
        return false;  // served as it is, as pictures always were
    }
    return renditions_.Make(
        name, [full, width] { return RenditionOfJpegBytes(*full, {width, kMaxLiveBox.height}); }, urgent);
}

void LiveHub::RenditionMade(const std::string& name, std::string bytes, const std::string& error) {
    const std::string version = name.substr(0, name.rfind('-'));
    if (!error.empty())
        std::cerr << "kelvane: no rendition " << name << ": " << error << std::endl;
    else if (history_.Has(version))
        history_.Keep(version, name, std::move(bytes));
    // One that could not be made is answered with the version itself.
    LiveHistory::Bytes answer = history_.Find(name);
    if (!answer) answer = history_.Find(version);
    waitingForPicture_.Answer(name, [&answer](THttpConnection& client, bool withContent) {
        if (!answer) return false;
        QueueOk(client, "image/jpeg", std::make_unique<SharedBytesStream>(answer), HttpCaching::Immutable,
                withContent);
        return true;
    });
}

std::vector<HandoutSource> LiveHub::HandoutPages() const {
    // What the history holds now; pictures written out are read by the
    // worker, one at a time, when their page is written.
    std::vector<HandoutSource> pages;
    for (const std::string& version : history_.FirstShown()) {
        LiveHistory::Location picture = history_.Locate(version);
        if (!picture.bytes && picture.file.empty()) continue;
        HandoutSource& page = pages.emplace_back();
        page.picture = std::move(picture.bytes);
        page.file = std::move(picture.file);
        // Texts are small: one written out is read back here.
        const LiveHistory::Location json = history_.Locate(TextName(version));
        std::optional<SlideText> text;
        if (json.bytes) text = ParseSlideTextJson(*json.bytes);
        else if (!json.file.empty() && FileExists(json.file)) text = ParseSlideTextJson(ReadWholeFile(json.file));
        if (text) page.text = std::move(*text);
        // The ink as it was when the version left the screen (or is now).
        const LiveHistory::Location ink = history_.Locate(InkName(version));
        std::optional<std::vector<InkStroke>> strokes;
        if (ink.bytes && !ink.bytes->empty()) strokes = ParseInkText(*ink.bytes);
        else if (!ink.file.empty() && FileExists(ink.file)) strokes = ParseInkText(ReadWholeFile(ink.file));
        if (strokes) page.ink = std::move(*strokes);
    }
    return pages;
}

void LiveHub::AnswerHandout(THttpConnection* client, THttpGetFlag& flags, bool withContent) {
    if (!rights_.handout) {
        flags = gfNotFound;
        return;
    }
    // Made once for each state of the history, however many ask at once.
    const uint64_t key = history_.Generation() * 1000003 + texts_;
    switch (handout_->Want(key, [this] { return HandoutPages(); })) {
    case HandoutFile::State::Ready:
        if (!SendHandout(client, withContent)) {
            flags = gfNotFound;
            return;
        }
        flags = gfServeStream;
        return;
    case HandoutFile::State::Making:
        // Answered when it is made; the loop serves everyone else meanwhile.
        waitingForHandout_.Hold({}, client, withContent);
        flags = gfHandlerReplies;
        return;
    case HandoutFile::State::None:
    case HandoutFile::State::Failed:
        flags = gfNotFound;
        return;
    }
}

bool LiveHub::SendHandout(THttpConnection* client, bool withContent) {
    std::unique_ptr<TFileStream> file = TFileStream::Open(handout_->Path());
    if (!file) return false;
    QueueOk(*client, "application/pdf", std::move(file), HttpCaching::NoCache, withContent,
            "Content-Disposition: attachment; filename=\"slides.pdf\"\r\n");
    return true;
}

void LiveHub::HandoutMade() {
    if (handout_->Current() == HandoutFile::State::Failed)
        std::cerr << "kelvane: no handout: " << handout_->Error() << std::endl;
    waitingForHandout_.Answer({}, [this](THttpConnection& client, bool withContent) {
        return handout_->Current() == HandoutFile::State::Ready && SendHandout(&client, withContent);
    });
}

void LiveHub::NewTalk() {
    history_.NewTalk();
    Broadcast(kHistoryChangedEvent);
    if (OnNotice) OnNotice("history", "changed");
}

void LiveHub::SetRights(AudienceRights rights) {
    if (rights.lookBack == rights_.lookBack && rights.handout == rights_.handout) return;
    rights_ = rights;
    Broadcast(kHistoryChangedEvent);
    if (OnNotice) OnNotice("history", "changed");
}

void LiveHub::ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                         HttpCaching caching, LiveHistory::Bytes body, bool withContent, std::string_view extra) {
    // HTTP/1.1 clients keep their connection for the next picture: a room
    // fetching each new version costs no new connection per viewer.
    QueueOk(*client, contentType, std::make_unique<SharedBytesStream>(std::move(body)), caching, withContent, extra);
    flags = gfServeStream;
}

void LiveHub::OpenStream(THttpConnection* client) {
    // A viewer who joins late sees the current picture at once. From here
    // on the fan-out's thread writes to the stream; the connection is only
    // read and closed here.
    if (streams_.count(client)) return;
    // Marks still waiting go first, so the ink told on opening is not told
    // again.
    FlushMarks();
    std::string opening = EventStreamHeader() + RetryField(kReconnectMs) + VersionEvent(history_.Current());
    if (const std::string ink = InkTextOf(history_.Current()); ink != "=") opening += InkEvent(ink);
    const uint64_t id = fanOut_.Add(client->Handle(), std::move(opening));
    if (id == 0) {
        client->Abort();  // no descriptor free for the stream
        return;
    }
    streams_.emplace(client, id);
    client->OnFreed = [this](TObject* sender) { StreamFreed(static_cast<THttpConnection*>(sender)); };
}

bool LiveHub::Publish(std::string jpeg) {
    std::string version = VersionOf(jpeg);
    return Publish(std::move(jpeg), std::move(version));
}

bool LiveHub::Publish(std::string jpeg, std::string name, std::optional<std::string> ink) {
    // The last marks belong to the version on show until now.
    FlushMarks();
    const std::string version = history_.Publish(std::move(jpeg), std::move(name));
    if (version.empty()) return false;
    if (ink) {
        if (*ink == "=") history_.Keep(version, InkName(version), {});
        else history_.Keep(version, InkName(version), std::move(*ink));
    }
    // A version comes without ink unless its ink follows.
    const std::string inkText = InkTextOf(version);
    const bool inked = inkText != "=";
    Broadcast(inked ? VersionEvent(version) + InkEvent(inkText) : VersionEvent(version));
    if (OnNotice) {
        OnNotice("", version);
        if (inked) OnNotice("ink", inkText);
    }
    // The phones' renditions are made ahead, before their pages ask: for
    // the version on show only, and only while someone follows.
    renditions_.DropAhead();
    if (!streams_.empty())
        for (const int width : kRenditionWidths)
            if (width < pictureWidth_) MakeRendition(version, width, false);
    if (OnShown) OnShown(version);
    return true;
}

bool LiveHub::SetText(const std::string& version, std::string json) {
    if (!history_.Has(version)) return false;
    history_.Keep(version, TextName(version), std::move(json));
    ++texts_;
    Broadcast(TextEvent(version));
    if (OnNotice) OnNotice("text", version);
    return true;
}

void LiveHub::Broadcast(std::string text) { fanOut_.Broadcast(std::move(text)); }

void LiveHub::StreamFreed(THttpConnection* client) {
    const auto it = streams_.find(client);
    if (it == streams_.end()) return;
    fanOut_.Remove(it->second);
    streams_.erase(it);
}

std::string LiveHub::InkTextOf(const std::string& version) {
    LiveHistory::Bytes text = history_.Find(InkName(version));
    return text && !text->empty() ? *text : std::string("=");
}

void LiveHub::InkChanged(const InkChange& change, const SlideInk& whole) {
    const std::string& version = history_.Current();
    if (version.empty()) return;
    history_.Keep(version, InkName(version), whole.Empty() ? std::string() : InkText(whole));
    ++texts_;  // the handout shows the ink
    pendingInk_.push_back(change);
    MarksWaiting();
}

void LiveHub::PointerMoved(const std::optional<InkPoint>& at) {
    if (history_.Current().empty()) return;
    pendingPointer_ = at;
    MarksWaiting();
}

void LiveHub::MarksWaiting() {
    // The first mark after a quiet spell goes at once; the rest wait for
    // the interval, joined.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastMarks_ >= kMarkInterval) {
        FlushMarks();
        return;
    }
    if (!marksTimer_.isActive())
        marksTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(lastMarks_ + kMarkInterval - now));
}

void LiveHub::FlushMarks() {
    if (pendingInk_.empty() && !pendingPointer_) return;
    marksTimer_.stop();
    lastMarks_ = std::chrono::steady_clock::now();
    // Points added to one stroke in a row travel as one change; the slide's
    // ink replaced makes what came before it moot.
    std::vector<InkChange> joined;
    for (InkChange& change : pendingInk_) {
        if (change.kind == InkChange::Kind::Whole) joined.clear();
        if (change.kind == InkChange::Kind::More && !joined.empty() && joined.back().id == change.id &&
            (joined.back().kind == InkChange::Kind::More || joined.back().kind == InkChange::Kind::Begin) &&
            !joined.back().strokes.empty() && !change.strokes.empty()) {
            auto& points = joined.back().strokes[0].points;
            points.insert(points.end(), change.strokes[0].points.begin(), change.strokes[0].points.end());
            continue;
        }
        joined.push_back(std::move(change));
    }
    pendingInk_.clear();
    std::string events;
    std::vector<std::pair<std::string_view, std::string>> notices;
    for (const InkChange& change : joined) {
        std::string text = InkChangeText(change);
        events += InkEvent(text);
        notices.emplace_back("ink", std::move(text));
    }
    if (pendingPointer_) {
        std::string text = PointerText(*pendingPointer_);
        events += PointerEvent(text);
        notices.emplace_back("pointer", std::move(text));
        pendingPointer_.reset();
    }
    Broadcast(std::move(events));
    if (OnNotice)
        for (const auto& [event, data] : notices) OnNotice(event, data);
}
