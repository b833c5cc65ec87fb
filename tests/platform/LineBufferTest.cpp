#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineBuffer.h"

namespace {

std::vector<std::string> TakeLines(TLineBuffer& b, const std::string& end, bool final) {
    std::vector<std::string> lines;
    while (b.HasLine(end, final)) lines.push_back(b.TakeLine(end, final));
    return lines;
}

TEST(LineBuffer, SplitAtEveryOffsetGivesTheSameLines) {
    const std::string input = "GET /a%20b HTTP/1.0\r\nHost: x\r\n\r\nbody";
    for (const std::string end : {"\n", "\r\n"}) {
        TLineBuffer whole;
        whole.Append(input, end, false, 65536);
        const std::vector<std::string> expected = TakeLines(whole, end, false);
        ASSERT_EQ(expected.size(), 3u);
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            TLineBuffer b;
            std::vector<std::string> lines;
            b.Append(input.substr(0, cut), end, false, 65536);
            for (auto& l : TakeLines(b, end, false)) lines.push_back(l);
            b.Append(input.substr(cut), end, false, 65536);
            for (auto& l : TakeLines(b, end, false)) lines.push_back(l);
            EXPECT_EQ(lines, expected) << cut;
            EXPECT_EQ(b.TakeLine(end, true), "body");
        }
    }
}

TEST(LineBuffer, ByteByByteFindsEachLine) {
    TLineBuffer b;
    std::vector<std::string> lines;
    for (const char c : std::string("a\r\nbb\nc\r\n")) {
        b.Append(std::string(1, c), "\r\n", false, 65536);
        for (auto& l : TakeLines(b, "\r\n", false)) lines.push_back(l);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "bb\nc\r\n"}));
}

TEST(LineBuffer, FinalPieceWithoutLineEnd) {
    TLineBuffer b;
    b.Append("one\ntwo", "\n", false, 65536);
    EXPECT_EQ(TakeLines(b, "\n", false), (std::vector<std::string>{"one\n"}));
    EXPECT_FALSE(b.HasLine("\n", false));
    EXPECT_TRUE(b.HasLine("\n", true));
    EXPECT_EQ(b.TakeLine("\n", true), "two");
    EXPECT_FALSE(b.HasLine("\n", true));
}

TEST(LineBuffer, MoreThanTheLimitWithoutLineEndIsThrownAway) {
    TLineBuffer b;
    b.Append(std::string(65536, 'a'), "\n", false, 65536);
    EXPECT_EQ(b.Size(), 65536u);  // at the limit: kept
    b.Append("a", "\n", false, 65536);
    EXPECT_EQ(b.Size(), 0u);
    b.Append("tail\n", "\n", false, 65536);
    EXPECT_EQ(b.TakeLine("\n", false), "tail\n");
    // With a line end among them, the bytes stay.
    b.Append(std::string(70000, 'a') + "\n", "\n", false, 65536);
    EXPECT_EQ(b.TakeLine("\n", false).size(), 70001u);
}

TEST(LineBuffer, LineEditAppliesBackspaceAndTab) {
    TLineBuffer b;
    b.Append("ab\bc\td\n", "\n", true, 65536);
    EXPECT_EQ(b.TakeLine("\n", false), "ac d\n");
    TLineBuffer raw;
    raw.Append("ab\bc\td\n", "\n", false, 65536);
    EXPECT_EQ(raw.TakeLine("\n", false), "ab\bc\td\n");
}

}  // namespace
