#pragma once
// The addresses the features answer on one server, as a table each feature
// adds its own to: the live viewer's, the phone remote's. A request is asked
// of each route in turn; the first that takes it answers it, and a request
// no route takes is the server's own document (the owner's handler goes on
// with it).
#include <functional>
#include <string>
#include <vector>

#include "HttpSrv.h"

struct HttpRoute {
    std::string name;  // for reading the table: "live", "remote"
    // GET (withContent) and HEAD: sets the flags and returns true when the
    // path is the route's; false, touching nothing, otherwise.
    std::function<bool(THttpConnection* client, THttpGetFlag& flags, bool withContent)> get;
    // POST, the same way; empty for a route that takes none.
    std::function<bool(THttpConnection* client, THttpGetFlag& flags)> post;
    // Body bytes of a POST: true when the route took that POST (with
    // gfTakePostedData) and read them.
    std::function<bool(THttpConnection* client)> postedData;
};

class HttpRoutes {
public:
    void Add(HttpRoute route) { routes_.push_back(std::move(route)); }
    bool Get(THttpConnection* client, THttpGetFlag& flags, bool withContent) const;
    bool Post(THttpConnection* client, THttpGetFlag& flags) const;
    // Hands body bytes to the route that took their POST; false when none did.
    bool PostedData(THttpConnection* client) const;
    const std::vector<HttpRoute>& Table() const { return routes_; }

private:
    std::vector<HttpRoute> routes_;
};
