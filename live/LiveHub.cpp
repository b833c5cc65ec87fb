#include "LiveHub.h"

#include <algorithm>
#include <cstring>

#include <iostream>

#include "Exceptions.h"
#include "Handout.h"
#include "JpegResults.h"
#include "LiveRendition.h"
#include "LiveWebFiles.h"
#include "SharedBytes.h"


// A named event that has open pages fetch the history again: a new talk
// began, or what viewers may do changed. Viewers that only follow ignore it.
constexpr const char* kHistoryChangedEvent = "event: history\ndata: changed\n\n";

LiveHub::LiveHub(TComponent* owner, size_t historyBudget, std::string spillParent)
    : TComponent(owner), history_(historyBudget, std::move(spillParent)) {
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
        ServeBytes(client, flags, file.contentType, LiveCaching::NoCache, StaticBytes(file.bytes), withContent);
        return true;
    }
    case LiveTarget::Current: {
        auto json = std::make_shared<const std::string>(CurrentStateJson(history_.Current(), refreshSeconds_));
        ServeBytes(client, flags, "application/json", LiveCaching::NoCache, json, withContent);
        return true;
    }
    case LiveTarget::History: {
        // Without looking back a viewer learns of the current version only.
        const std::vector<std::string> shown =
            rights_.lookBack || history_.Shown().empty() ? history_.Shown()
                                                         : std::vector<std::string>{history_.Current()};
        auto json = std::make_shared<const std::string>(HistoryJson(shown, rights_, pictureWidth_));
        ServeBytes(client, flags, "application/json", LiveCaching::NoCache, json, withContent);
        return true;
    }
    case LiveTarget::Handout: {
        LiveHistory::Bytes pdf = rights_.handout ? Handout() : nullptr;
        if (!pdf) {
            flags = gfNotFound;
            return true;
        }
        ServeBytes(client, flags, "application/pdf", LiveCaching::NoCache, pdf, withContent,
                   "Content-Disposition: attachment; filename=\"slides.pdf\"\r\n");
        return true;
    }
    case LiveTarget::Picture: {
        LiveHistory::Bytes bytes = Picture(request);
        if (!bytes) {
            flags = gfNotFound;  // not of this talk: the page moves on to the current version
            return true;
        }
        ServeBytes(client, flags, "image/jpeg", LiveCaching::Immutable, bytes, withContent);
        return true;
    }
    case LiveTarget::Text: {
        LiveHistory::Bytes json = history_.Find(TextName(request.version));
        if (!json) {
            flags = gfNotFound;  // not read yet, or not of this talk
            return true;
        }
        ServeBytes(client, flags, "application/json; charset=utf-8", LiveCaching::Immutable, json, withContent);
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

LiveHistory::Bytes LiveHub::Handout() {
    // Made once for each state of the history, however many ask at once.
    if (handout_ && handoutGeneration_ == history_.Generation() && handoutTexts_ == texts_) return handout_;
    std::vector<HandoutPage> pages;
    for (const std::string& version : history_.FirstShown()) {
        LiveHistory::Bytes bytes = history_.Find(version);
        if (!bytes) continue;
        HandoutPage& page = pages.emplace_back();
        page.picture = std::move(bytes);
        if (LiveHistory::Bytes json = history_.Find(TextName(version)))
            if (auto text = ParseSlideTextJson(*json)) page.text = std::move(*text);
    }
    if (pages.empty()) return nullptr;
    try {
        handout_ = std::make_shared<const std::string>(HandoutPdf(pages));
    } catch (const std::exception& e) {
        std::cerr << "kelvane: no handout: " << e.what() << std::endl;
        return nullptr;
    }
    handoutGeneration_ = history_.Generation();
    handoutTexts_ = texts_;
    return handout_;
}

void LiveHub::NewTalk() {
    history_.NewTalk();
    handout_.reset();
    Broadcast(kHistoryChangedEvent);
}

void LiveHub::SetRights(AudienceRights rights) {
    if (rights.lookBack == rights_.lookBack && rights.handout == rights_.handout) return;
    rights_ = rights;
    Broadcast(kHistoryChangedEvent);
}

void LiveHub::ServeBytes(THttpConnection* client, THttpGetFlag& flags, std::string_view contentType,
                         LiveCaching caching, LiveHistory::Bytes body, bool withContent, std::string_view extra) {
    // HTTP/1.1 clients keep their connection for the next picture: a room
    // fetching each new version costs no new connection per viewer.
    const bool persistent = IsPersistentRequest(client->RequestVersion, client->HdrConnection);
    client->KeepOpen = persistent;
    client->PutDataInSendBuffer(LiveReplyHeader(contentType, body->size(), caching, persistent, extra));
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
    if (OnShown) OnShown(version);
    return true;
}

bool LiveHub::SetText(const std::string& version, std::string json) {
    if (!history_.Has(version)) return false;
    history_.Keep(version, TextName(version), std::move(json));
    ++texts_;
    Broadcast(TextEvent(version));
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
