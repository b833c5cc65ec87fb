// The answers handlers give from memory or a file: their header, and when a
// connection may stay open for the next request.
#include <gtest/gtest.h>

#include "HttpReply.h"

TEST(HttpReplyTest, HeadersSayHowLongAndHowLongToKeep) {
    EXPECT_EQ(OkHeader("image/jpeg", 1234, HttpCaching::Immutable),
              "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n"
              "Cache-Control: public, max-age=31536000, immutable\r\n\r\n");
    EXPECT_EQ(OkHeader("application/json", 7, HttpCaching::NoCache),
              "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
              "Cache-Control: no-cache\r\n\r\n");
    // The fourth argument turns the status line into HTTP/1.1. The fifth is inserted as it is
    // after Cache-Control, so it has to bring its own CRLF; the blank line that ends the header
    // follows it.
    EXPECT_EQ(OkHeader("application/pdf", 9, HttpCaching::NoCache, true, "X-A: b\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 9\r\n"
              "Cache-Control: no-cache\r\nX-A: b\r\n\r\n");
}

TEST(HttpReplyTest, PersistentRequests) {
    struct Row {
        const char* version;
        const char* connection;
        bool persistent;
    };
    // The connection value is a comma-separated list, matched whole item by item, without regard
    // to case or surrounding spaces. "Keep-Alive, Close" therefore closes, while "closed" is some
    // other word and leaves an HTTP/1.1 connection open. HTTP/1.0 is not persistent here even when
    // the client asks for keep-alive.
    const Row rows[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "Keep-Alive, Close", false},
        {"HTTP/1.1", " CLOSE ", false},
        {"HTTP/1.1", "closed", true},
        {"HTTP/1.0", "keep-alive", false},
        {"HTTP/1.0", "", false},
        {"", "", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsPersistentRequest(row.version, row.connection), row.persistent)
            << row.version << " / " << row.connection;
}
