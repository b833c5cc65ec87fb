/*
 * Builds 200 replies from a stream and parks requests whose answer is not ready yet. QueueOk
 * decides once whether the connection stays open and uses that answer for both KeepOpen and the
 * status line, so the two agree. It only fills the send buffer and ContentStream; bytes move once
 * StartStreaming runs, which Answer calls itself for parked requests. LaterReplies holds plain
 * pointers, and the OnFreed callback it sets on each connection takes them out again.
 */
#include "HttpReply.h"

#include <algorithm>
#include <cctype>

#include "HttpSrv.h"

std::string OkHeader(std::string_view contentType, size_t length, HttpCaching caching, bool persistent,
                     std::string_view extra) {
    std::string header = persistent ? "HTTP/1.1 200 OK\r\nContent-Type: " : "HTTP/1.0 200 OK\r\nContent-Type: ";
    header += contentType;
    header += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    header += caching == HttpCaching::Immutable ? "Cache-Control: public, max-age=31536000, immutable\r\n"
                                                : "Cache-Control: no-cache\r\n";
    header += extra;
    header += "\r\n";
    return header;
}

bool IsPersistentRequest(std::string_view requestVersion, std::string_view connection) {
    if (requestVersion != "HTTP/1.1") return false;
    // A list of tokens; "close" among them ends the connection.
    std::string lower(connection);
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t start = 0;
    // "keep-alive, Close" gives the tokens "keep-alive" and "close", so the answer is false. An
    // empty header gives one empty token and the answer is true; after the last token start is
    // size + 1, which ends the loop.
    while (start <= lower.size()) {
        size_t end = lower.find(',', start);
        if (end == std::string::npos) end = lower.size();
        std::string_view token(lower.data() + start, end - start);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        if (token == "close") return false;
        start = end + 1;
    }
    return true;
}

void QueueOk(THttpConnection& client, std::string_view contentType, std::unique_ptr<TStream> body,
             HttpCaching caching, bool withContent, std::string_view extra) {
    const bool persistent = IsPersistentRequest(client.RequestVersion, client.HdrConnection);
    client.KeepOpen = persistent;
    // The size is read before the body is moved away below. A HEAD reply thus announces the real
    // length while its stream is empty.
    client.PutDataInSendBuffer(OkHeader(contentType, static_cast<size_t>(body->Size()), caching, persistent, extra));
    client.ContentStream = withContent ? std::move(body) : std::make_unique<TStringStream>(std::string());
}

LaterReplies::~LaterReplies() {
    // The callbacks capture this, so none may outlive the table.
    for (const auto& [name, waiting] : waiting_)
        for (const auto& entry : waiting) entry.first->OnFreed = {};
}

void LaterReplies::Hold(const std::string& name, THttpConnection* client, bool withContent) {
    waiting_[name].push_back({client, withContent});
    // The name is captured by copy because the caller's string may be gone by then. The sender is
    // only compared, never used.
    client->OnFreed = [this, name](TObject* sender) {
        const auto it = waiting_.find(name);
        if (it == waiting_.end()) return;
        std::erase_if(it->second, [sender](const auto& w) { return w.first == sender; });
        if (it->second.empty()) waiting_.erase(it);
    };
}

void LaterReplies::Answer(const std::string& name,
                          const std::function<bool(THttpConnection&, bool withContent)>& queue) {
    const auto it = waiting_.find(name);
    if (it == waiting_.end()) return;
    // The list leaves the table before any reply is queued, so a Hold under the same name from
    // inside queue starts a new list instead of changing the one being walked.
    const auto waiting = std::move(it->second);
    waiting_.erase(it);
    for (const auto& [client, withContent] : waiting) {
        client->OnFreed = {};
        if (client->State() != wsConnected) continue;
        if (queue(*client, withContent)) {
            client->StartStreaming();
        } else {
            client->SendNotFound();
            client->CloseDelayed();
        }
    }
}
