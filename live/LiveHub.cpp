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
      handout_(std::make_unique<HandoutFile>(history_.SpillParent(), [this] { HandoutMade(); })) {
    heartbeat_.setInterval(kHeartbeatInterval);
    heartbeat_.callOnTimeout(GuardedSlot([this] { Broadcast(HeartbeatComment()); }));
}

LiveHub::~LiveHub() {
    heartbeat_.stop();
    // The connections stay with their server; they only stop telling us.
    for (THttpConnection* client : streams_) client->OnFreed = {};
    for (const auto& waiting : waitingForHandout_) waiting.first->OnFreed = {};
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
    case LiveTarget::Picture: {
        LiveHistory::Bytes bytes = Picture(request);
        if (!bytes) {
            flags = gfNotFound;  // not of this talk: the page moves on to the current version
            return true;
        }
        ServeBytes(client, flags, "image/jpeg", HttpCaching::Immutable, bytes, withContent);
        return true;
    }
    case LiveTarget::Text: {
        LiveHistory::Bytes json = history_.Find(TextName(request.version));
        if (!json) {
            flags = gfNotFound;  // not read yet, or not of this talk
            return true;
        }
        ServeBytes(client, flags, "application/json; charset=utf-8", HttpCaching::Immutable, json, withContent);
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

LiveHistory::Bytes LiveHub::Picture(const LiveRequest& request) {
    if (request.width == 0) return history_.Find(request.version);
    const std::string name = RenditionName(request.version, request.width);
    if (LiveHistory::Bytes kept = history_.Find(name)) return kept;
    LiveHistory::Bytes full = history_.Find(request.version);
    if (!full) return nullptr;
    // Made once per version when first asked for, then kept like the rest.
    // A version no wider than the rendition is its own rendition.
    try {
        if (ReadJpegHeader(*full).width <= request.width) return full;
        history_.Keep(request.version, name,
                      RenditionOfJpegBytes(*full, {request.width, kMaxLiveBox.height}));
    } catch (const Exception& e) {
        std::cerr << "kelvane: no " << request.width << " pixel rendition of " << request.version << ": "
                  << e.what() << std::endl;
        return full;
    }
    return history_.Find(name);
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
        waitingForHandout_.push_back({client, withContent});
        client->OnFreed = [this](TObject* sender) {
            std::erase_if(waitingForHandout_, [sender](const auto& w) { return w.first == sender; });
        };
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
    const auto waiting = std::exchange(waitingForHandout_, {});
    for (const auto& [client, withContent] : waiting) {
        client->OnFreed = {};
        if (client->State() != wsConnected) continue;
        if (handout_->Current() == HandoutFile::State::Ready && SendHandout(client, withContent)) {
            client->StartStreaming();
        } else {
            client->SendNotFound();
            client->CloseDelayed();
        }
    }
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
    if (streamIndex_.emplace(client, streams_.size()).second) {
        streams_.push_back(client);
        client->OnFreed = [this](TObject* sender) { StreamFreed(static_cast<THttpConnection*>(sender)); };
    }
    if (!heartbeat_.isActive()) heartbeat_.start();
    // A viewer who joins late sees the current picture at once.
    SendToStream(client, EventStreamHeader() + RetryField(kReconnectMs) + VersionEvent(history_.Current()));
}

bool LiveHub::Publish(std::string jpeg) {
    std::string version = VersionOf(jpeg);
    return Publish(std::move(jpeg), std::move(version));
}

bool LiveHub::Publish(std::string jpeg, std::string name) {
    const std::string version = history_.Publish(std::move(jpeg), std::move(name));
    if (version.empty()) return false;
    Broadcast(VersionEvent(version));
    if (OnNotice) OnNotice("", version);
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
