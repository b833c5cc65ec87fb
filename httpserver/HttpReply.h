#pragma once
// Answers a handler gives from bytes in memory or an open file, on a
// connection kept open for the client's next request when the client allows
// it (HTTP/1.1 without "Connection: close"): the header then says HTTP/1.1
// and gives Content-Length, so the reply's end is known without a close.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Stream.h"

class THttpConnection;

// How long a client may keep a reply: for good (an immutable version's
// address) or asking again each time.
enum class HttpCaching { Immutable, NoCache };

// The 200 header for `length` bytes of `contentType`; `extra` is further
// header lines, each ending in CR LF.
std::string OkHeader(std::string_view contentType, size_t length, HttpCaching caching, bool persistent = false,
                     std::string_view extra = {});

// True when a request may be answered on a connection kept open: an
// HTTP/1.1 request that does not ask for the connection to close.
bool IsPersistentRequest(std::string_view requestVersion, std::string_view connection);

// Queues the 200 header and `body` on `client` (the body's bytes only for
// GET, `withContent`), keeping the connection open when its request allows.
// The handler then answers gfServeStream, or calls StartStreaming itself
// for a reply given later (gfHandlerReplies).
void QueueOk(THttpConnection& client, std::string_view contentType, std::unique_ptr<TStream> body,
             HttpCaching caching, bool withContent, std::string_view extra = {});

// Requests a handler answers later (gfHandlerReplies), held under the name
// of what they wait for: a picture or a file being made on a worker. One
// whose connection closes meanwhile leaves by itself.
class LaterReplies {
public:
    LaterReplies() = default;
    // The connections stay with their server; they only stop telling us.
    ~LaterReplies();
    LaterReplies(const LaterReplies&) = delete;
    LaterReplies& operator=(const LaterReplies&) = delete;

    void Hold(const std::string& name, THttpConnection* client, bool withContent);
    // Answers every request held under `name`, in the order they came:
    // `queue(client, withContent)` queues the reply (QueueOk) and returns
    // true, or returns false for not found, after which the connection
    // closes. Connections no longer connected are passed over.
    void Answer(const std::string& name, const std::function<bool(THttpConnection&, bool withContent)>& queue);

private:
    std::unordered_map<std::string, std::vector<std::pair<THttpConnection*, bool>>> waiting_;
};
