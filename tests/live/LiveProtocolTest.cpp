// The live viewer's addresses, stream framing and rendition sizes.
#include <gtest/gtest.h>

#include "LiveProtocol.h"
#include "LiveStore.h"

TEST(LiveProtocolTest, AddressesAreRecognisedExactly) {
    struct Row {
        const char* path;
        LiveTarget target;
        const char* version;
    };
    const Row rows[] = {
        {"/live", LiveTarget::Page, ""},
        {"/live/", LiveTarget::Page, ""},
        {"/live/live.js", LiveTarget::Script, ""},
        {"/live/live.css", LiveTarget::Style, ""},
        {"/live/events", LiveTarget::Events, ""},
        {"/live/current", LiveTarget::Current, ""},
        {"/live/v/0123456789abcdef.jpg", LiveTarget::Picture, "0123456789abcdef"},
        // Only our own version names: 16 lower-case hex digits.
        {"/live/v/0123456789ABCDEF.jpg", LiveTarget::None, ""},
        {"/live/v/0123456789abcde.jpg", LiveTarget::None, ""},
        {"/live/v/../../kelvane.ini", LiveTarget::None, ""},
        {"/live/v/0123456789abcdef.jpg/", LiveTarget::None, ""},
        {"/live/%65vents", LiveTarget::None, ""},
        {"/LIVE", LiveTarget::None, ""},
        {"/lively", LiveTarget::None, ""},
        {"/live/other", LiveTarget::None, ""},
        {"/", LiveTarget::None, ""},
    };
    for (const Row& row : rows) {
        const LiveRequest request = ParseLivePath(row.path);
        EXPECT_EQ(request.target, row.target) << row.path;
        EXPECT_EQ(request.version, row.version) << row.path;
    }
    EXPECT_TRUE(IsLivePath("/live"));
    EXPECT_TRUE(IsLivePath("/live/other"));
    EXPECT_FALSE(IsLivePath("/lively"));
    EXPECT_FALSE(IsLivePath("/slide.jpg"));
}

TEST(LiveProtocolTest, StreamFraming) {
    EXPECT_EQ(VersionEvent("0123456789abcdef"), "id: 0123456789abcdef\ndata: 0123456789abcdef\n\n");
    EXPECT_EQ(VersionEvent(""), "data: -\n\n");
    EXPECT_EQ(HeartbeatComment(), ": ping\n\n");
    EXPECT_EQ(RetryField(2000), "retry: 2000\n\n");
    EXPECT_EQ(EventStreamHeader(),
              "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "X-Accel-Buffering: no\r\n\r\n");
    EXPECT_EQ(LiveReplyHeader("image/jpeg", 1234, LiveCaching::Immutable),
              "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n"
              "Cache-Control: public, max-age=31536000, immutable\r\n\r\n");
    EXPECT_EQ(LiveReplyHeader("application/json", 7, LiveCaching::NoCache),
              "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
              "Cache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(CurrentStateJson("0123456789abcdef", 3), R"({"version":"0123456789abcdef","refresh":3})");
    EXPECT_EQ(CurrentStateJson("", 0), R"({"version":"","refresh":0})");
}

TEST(LiveProtocolTest, ViewerAddressNamesThePortUnless80) {
    EXPECT_EQ(LiveViewerAddress("192.0.2.10", 80), "http://192.0.2.10/live");
    EXPECT_EQ(LiveViewerAddress("192.0.2.10", 8080), "http://192.0.2.10:8080/live");
}

TEST(LiveProtocolTest, VersionNamesFollowTheBytes) {
    const std::string a = VersionOf("picture one");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a, VersionOf("picture one"));
    EXPECT_NE(a, VersionOf("picture two"));
    EXPECT_EQ(ParseLivePath(PictureAddress(a)).version, a);
}

TEST(LiveStoreTest, VersionBookkeeping) {
    LiveStore store(3);
    EXPECT_EQ(store.Current(), "");
    const std::string a = store.Publish("A");
    EXPECT_EQ(a, VersionOf("A"));
    EXPECT_EQ(store.Publish("A"), "") << "the same picture again changes nothing";
    const std::string b = store.Publish("B");
    EXPECT_EQ(store.Current(), b);
    EXPECT_EQ(store.Publish("A"), a) << "a picture seen before comes back under its old name";
    EXPECT_EQ(store.Current(), a);
    EXPECT_EQ(store.Size(), 2u);
    store.Publish("C");
    store.Publish("D");
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.Find(b), nullptr) << "the oldest version is evicted";
    ASSERT_NE(store.Find(a), nullptr);
    EXPECT_EQ(*store.Find(a), "A");
    EXPECT_EQ(*store.Find(store.Current()), "D");
    EXPECT_EQ(store.Find("0123456789abcdef"), nullptr);
}
