#include <gtest/gtest.h>

#include "ViewerPage.h"

TEST(ViewerPage, BytesOnPort80AreThePiecesJoinedByCR) {
    const std::string page = ViewerPageText(393, 289, "198.51.100.7", "198.51.100.7", "15", 80);
    const std::string pieces[] = {
        "<html><body bgcolor=\"white\">\r",
        "<applet code=\"ZovoVid.class\" width=\"393\"\r",
        " height=\"289\" codebase=\"http://198.51.100.7/\">\r",
        "<param name=\"url\" value=\"http://198.51.100.7/slide.jpg\">\r",
        "<param name=\"interval\" value=\"15\">\r",
        "</applet></body></html>\r\n",
    };
    std::string expected;
    size_t total = 0;
    for (const auto& p : pieces) {
        expected += p;
        total += p.size();
    }
    EXPECT_EQ(page, expected);
    EXPECT_EQ(page.size(), total);
    EXPECT_EQ(page.find('\n'), page.size() - 1);  // bare CRs between lines, CR LF at the end
}

TEST(ViewerPage, OtherPortIsNamedAndRefreshTextIsCopiedUnchanged) {
    const std::string page = ViewerPageText(10, 20, "192.0.2.1", "192.0.2.2", " 3 s", 8080);
    EXPECT_NE(page.find("codebase=\"http://192.0.2.1:8080/\">"), std::string::npos);
    EXPECT_NE(page.find("value=\"http://192.0.2.2:8080/slide.jpg\">"), std::string::npos);
    EXPECT_NE(page.find("<param name=\"interval\" value=\" 3 s\">\r"), std::string::npos);
}

TEST(ViewerPage, EmptyAddressLeavesAnEmptyHostPart) {
    const std::string page = ViewerPageText(1, 1, "", "", "3", 80);
    EXPECT_NE(page.find("codebase=\"http:///\">"), std::string::npos);
    EXPECT_NE(page.find("value=\"http:///slide.jpg\">"), std::string::npos);
}

TEST(ViewerPage, PagePortFromTheServersPortText) {
    EXPECT_EQ(PagePort("80"), 80);
    EXPECT_EQ(PagePort("8080"), 8080);
    EXPECT_EQ(PagePort("http"), 80);
    EXPECT_EQ(PagePort("abc"), 80);
}
