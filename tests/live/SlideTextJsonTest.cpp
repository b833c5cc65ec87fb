// The slide text's wire form, as the page and the handout read it.
#include <gtest/gtest.h>

#include "SlideText.h"

TEST(SlideTextJsonTest, ReadsBackWhatItWroteWithUnsafeLinksLeftOut) {
    SlideText text;
    text.lines.push_back({{{"Say \"hi\"", {0.1, 0.2, 0.3, 0.04}}, {"C:\\path", {0.45, 0.2, 0.2, 0.04}}}, 0, true});
    text.lines.push_back({{{"if", {0.1, 0.3, 0.05, 0.04}}, {"x:", {0.16, 0.3, 0.05, 0.04}}}});
    text.lines.push_back({{{"return", {0.14, 0.35, 0.1, 0.04}}, {"\tä€😀\x01", {0.25, 0.35, 0.1, 0.04}}}, 4});
    text.links = {{"https://example.org/a?b=1&c=\"2\"", {0.1, 0.5, 0.3, 0.05}},
                  {"javascript:alert(1)", {0, 0, 1, 1}},
                  {"file:///etc/passwd", {0, 0, 1, 1}},
                  {"mailto:talk@example.org", {0.1, 0.6, 0.3, 0.05}}};

    const std::string json = SlideTextJson(text, 7);
    const auto back = ParseSlideTextJson(json);
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_EQ(back->lines, text.lines);
    ASSERT_EQ(back->links.size(), 2u) << json;
    EXPECT_EQ(back->links[0], text.links[0]);
    EXPECT_EQ(back->links[1], text.links[3]);
    EXPECT_NE(json.find("\"slide\":7"), std::string::npos);

    EXPECT_EQ(FirstLine(text), "Say \"hi\" C:\\path");
    EXPECT_EQ(PlainText(text), "Say \"hi\" C:\\path\n\nif x:\n    return \tä€😀\x01\n");
    EXPECT_EQ(FirstLine(SlideText{}), "");
}

TEST(SlideTextJsonTest, LinksAndDocumentsThatAreRefused) {
    struct Row {
        const char* uri;
        bool safe;
    };
    for (const Row& row : {Row{"https://example.org", true}, Row{"HTTP://EXAMPLE.ORG/x", true},
                           Row{"mailto:a@b.c", true}, Row{"https://", false}, Row{"javascript:alert(1)", false},
                           Row{"data:text/html,<script>", false}, Row{"https://a b", false},
                           Row{"https://a\nb", false}, Row{"ftp://example.org", false}, Row{"", false}})
        EXPECT_EQ(IsSafeLinkUri(row.uri), row.safe) << row.uri;
    for (const char* json : {"", "[]", "{}", "{\"lines\":[],\"links\":{}}", "{\"lines\":[{\"words\":[[1,0,0,0,0]]}],\"links\":[]}",
                             "{\"lines\":[{\"words\":[[\"a\",0,0]]}],\"links\":[]}", "{\"lines\":[],\"links\":[{\"uri\":\"https://x\"}]}"})
        EXPECT_FALSE(ParseSlideTextJson(json).has_value()) << json;
    EXPECT_TRUE(ParseSlideTextJson("{\"slide\":0,\"lines\":[],\"links\":[]}").has_value());
}
