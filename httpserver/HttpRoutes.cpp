/*
 * Offers a request to the routes in the order they were added and stops at the first that returns
 * true. Empty functions are skipped, so a route sets only what it answers.
 */
#include "HttpRoutes.h"

bool HttpRoutes::Get(THttpConnection* client, THttpGetFlag& flags, bool withContent) const {
    for (const HttpRoute& route : routes_)
        if (route.get && route.get(client, flags, withContent)) return true;
    return false;
}

bool HttpRoutes::Post(THttpConnection* client, THttpGetFlag& flags) const {
    for (const HttpRoute& route : routes_)
        if (route.post && route.post(client, flags)) return true;
    return false;
}

bool HttpRoutes::PostedData(THttpConnection* client) const {
    for (const HttpRoute& route : routes_)
        if (route.postedData && route.postedData(client)) return true;
    return false;
}
