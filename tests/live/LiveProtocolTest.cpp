// The live viewer's addresses, stream framing and rendition sizes.
#include <gtest/gtest.h>

#include "LiveProtocol.h"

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
        {"/live/v/0123456789abcdef-800.jpg", LiveTarget::Picture, "0123456789abcdef"},
        {"/live/v/0123456789abcdef-1280.jpg", LiveTarget::Picture, "0123456789abcdef"},
        {"/live/v/0123456789abcdef.json", LiveTarget::Text, "0123456789abcdef"},
        {"/live/history", LiveTarget::History, ""},
        {"/live/handout.pdf", LiveTarget::Handout, ""},
        // The address a laptop user reads in the caption opens the page.
        {"/", LiveTarget::Page, ""},
        // Only the widths offered, never one a request makes up.
        {"/live/v/0123456789abcdef-801.jpg", LiveTarget::None, ""},
        {"/live/v/0123456789abcdef-.jpg", LiveTarget::None, ""},
        {"/live/v/0123456789abcdef-800-800.jpg", LiveTarget::None, ""},
        {"/live/handout.pdf/", LiveTarget::None, ""},
        // Only our own version names: 16 lower-case hex digits.
        {"/live/v/0123456789ABCDEF.jpg", LiveTarget::None, ""},
        {"/live/v/0123456789abcde.jpg", LiveTarget::None, ""},
        {"/live/v/../../kelvane.ini", LiveTarget::None, ""},
        {"/live/v/0123456789abcdef.jpg/", LiveTarget::None, ""},
        {"/live/v/0123456789abcdef-800.json", LiveTarget::None, ""},
        {"/live/v/../0123456789abcdef.json", LiveTarget::None, ""},
        {"/live/%65vents", LiveTarget::None, ""},
        {"/LIVE", LiveTarget::None, ""},
        {"/lively", LiveTarget::None, ""},
        {"/live/other", LiveTarget::None, ""},
        {"//", LiveTarget::None, ""},
    };
    for (const Row& row : rows) {
        const LiveRequest request = ParseLivePath(row.path);
        EXPECT_EQ(request.target, row.target) << row.path;
        EXPECT_EQ(request.version, row.version) << row.path;
    }
    EXPECT_EQ(ParseLivePath("/live/v/0123456789abcdef-800.jpg").width, 800);
    EXPECT_EQ(ParseLivePath("/live/v/0123456789abcdef.jpg").width, 0);
    EXPECT_EQ(RenditionAddress("0123456789abcdef", 1280), "/live/v/0123456789abcdef-1280.jpg");
    EXPECT_EQ(TextAddress("0123456789abcdef"), "/live/v/0123456789abcdef.json");
    EXPECT_TRUE(IsLivePath("/live"));
    EXPECT_TRUE(IsLivePath("/live/other"));
    EXPECT_FALSE(IsLivePath("/lively"));
    EXPECT_FALSE(IsLivePath("/slide.jpg"));
}

TEST(LiveProtocolTest, StreamFraming) {
    EXPECT_EQ(VersionEvent("0123456789abcdef"), "id: 0123456789abcdef\ndata: 0123456789abcdef\n\n");
    EXPECT_EQ(VersionEvent(""), "data: -\n\n");
    EXPECT_EQ(HeartbeatComment(), ": ping\n\n");
    EXPECT_EQ(TextEvent("0123456789abcdef"), "event: text\ndata: 0123456789abcdef\n\n");
    EXPECT_EQ(RetryField(2000), "retry: 2000\n\n");
    EXPECT_EQ(EventStreamHeader(),
              "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "X-Accel-Buffering: no\r\n\r\n");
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

TEST(LiveProtocolTest, HistoryDocument) {
    EXPECT_EQ(HistoryJson({"a", "b", "a"}, {true, false}, 1920),
              R"({"shown":["a","b","a"],"lookBack":true,"handout":false,"width":1920,"widths":[800,1280]})");
    // Only renditions smaller than the pictures themselves are offered.
    EXPECT_EQ(HistoryJson({}, {false, true}, 1024),
              R"({"shown":[],"lookBack":false,"handout":true,"width":1024,"widths":[800]})");
    EXPECT_EQ(HistoryJson({"a"}, {}, 640), R"({"shown":["a"],"lookBack":true,"handout":true,"width":640,"widths":[]})");
}
