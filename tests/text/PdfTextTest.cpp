// The text of PDF pages through poppler: words, lines, paragraphs and the
// indentation of code, boxes on the page as shown (crop box, rotation), links.
#include <gtest/gtest.h>

#include <cmath>

#include "PdfText.h"
#include "TestSupport.h"
#include "TextFixtures.h"

namespace {

// Helvetica's widths per 1000 units of its size, for the words measured here.
constexpr double kKelvaneWidth = 667 + 556 + 222 + 556 + 500 + 556 + 556;  // "Kelvane"

const char* kSlideContent =
    "BT /F1 36 Tf 50 340 Td (Kelvane slides) Tj ET\n"
    "BT /F1 20 Tf 50 270 Td (Read the docs at example.org today) Tj ET\n"
    "BT /F1 20 Tf 50 246 Td (Second line of the paragraph) Tj ET\n"
    "BT /F2 16 Tf 50 200 Td (int main\\(\\) {) Tj ET\n"
    "BT /F2 16 Tf 50 181 Td (    if \\(ready\\) {) Tj ET\n"
    "BT /F2 16 Tf 50 162 Td (        go\\(\\);) Tj ET\n"
    "BT /F2 16 Tf 50 143 Td (    }) Tj ET\n"
    "BT /F2 16 Tf 50 124 Td (}) Tj ET\n";

fixture::PdfPage SlidePage() {
    fixture::PdfPage page;
    page.content = kSlideContent;
    page.links = {{200, 262, 320, 292, "https://example.org/docs"}, {50, 20, 100, 40, "javascript:alert(1)"}};
    return page;
}

struct PdfFile {
    TempDir dir;
    std::string path;
    explicit PdfFile(const std::vector<fixture::PdfPage>& pages) : path(dir.File("deck.pdf")) {
        WriteFileBytes(path, fixture::Pdf(pages));
    }
};

TEST(PdfText, WordsInReadingOrderGroupedIntoLinesAndParagraphs) {
    const PdfFile file({SlidePage()});
    PdfText pdf(file.path);
    ASSERT_TRUE(pdf.Ok());
    EXPECT_EQ(pdf.Pages(), 1);
    const SlideText text = pdf.Page(0);
    EXPECT_EQ(PlainText(text),
              "Kelvane slides\n\n"
              "Read the docs at example.org today\n"
              "Second line of the paragraph\n\n"
              "int main() {\n"
              "    if (ready) {\n"
              "        go();\n"
              "    }\n"
              "}\n");
    EXPECT_EQ(FirstLine(text), "Kelvane slides");
}

TEST(PdfText, WordBoxesAreWhereTheyAreDrawn) {
    const PdfFile file({SlidePage()});
    const SlideText text = PdfText(file.path).Page(0);
    ASSERT_GE(text.lines.size(), 6u);
    // "Kelvane" at 36 pt from x 50, its baseline 340 pt up a 720 x 405 page.
    const TextBox kelvane = text.lines[0].words[0].box;
    EXPECT_NEAR(kelvane.x, 50.0 / 720, 0.002);
    EXPECT_NEAR(kelvane.x + kelvane.width, (50 + kKelvaneWidth * 36 / 1000) / 720, 0.002);
    const double baseline = (405.0 - 340) / 405;
    EXPECT_LT(kelvane.y, baseline - 0.5 * 36 / 405);
    EXPECT_GT(kelvane.y + kelvane.height, baseline);
    EXPECT_LT(kelvane.y + kelvane.height, baseline + 0.35 * 36 / 405);
    // Courier is 600 units wide: "ready)" starts 4 + 4 characters in.
    const SlideLine& ifLine = text.lines[4];
    ASSERT_EQ(ifLine.words.size(), 3u);
    EXPECT_EQ(ifLine.words[1].text, "(ready)");
    EXPECT_NEAR(ifLine.words[1].box.x, (50 + 7 * 0.6 * 16) / 720, 0.002);
    EXPECT_NEAR(ifLine.words[1].box.width, 7 * 0.6 * 16 / 720, 0.002);
    const double ifBaseline = (405.0 - 181) / 405;
    EXPECT_LT(ifLine.words[1].box.y, ifBaseline);
    EXPECT_GT(ifLine.words[1].box.y + ifLine.words[1].box.height, ifBaseline);
}

TEST(PdfText, CodeKeepsItsIndentationAndProseHasNone) {
    const PdfFile file({SlidePage()});
    const SlideText text = PdfText(file.path).Page(0);
    std::vector<int> indents;
    std::vector<bool> paragraphEnds;
    for (const SlideLine& line : text.lines) {
        indents.push_back(line.indent);
        paragraphEnds.push_back(line.paragraphEnd);
    }
    EXPECT_EQ(indents, (std::vector<int>{0, 0, 0, 0, 4, 8, 4, 0}));
    EXPECT_EQ(paragraphEnds, (std::vector<bool>{true, false, true, false, false, false, false, false}));
}

TEST(PdfText, LinksKeepTheirTargetAndArea) {
    const PdfFile file({SlidePage()});
    const SlideText text = PdfText(file.path).Page(0);
    ASSERT_EQ(text.links.size(), 2u);
    const SlideLink* web = &text.links[0];
    const SlideLink* script = &text.links[1];
    if (web->uri != "https://example.org/docs") std::swap(web, script);
    EXPECT_EQ(web->uri, "https://example.org/docs");
    EXPECT_EQ(script->uri, "javascript:alert(1)");
    EXPECT_NEAR(web->box.x, 200.0 / 720, 0.003);
    EXPECT_NEAR(web->box.y, (405.0 - 292) / 405, 0.004);
    EXPECT_NEAR(web->box.width, 120.0 / 720, 0.004);
    EXPECT_NEAR(web->box.height, 30.0 / 405, 0.005);
    // The page's JSON names only the link a viewer may follow.
    const std::string json = SlideTextJson(text, 3);
    EXPECT_NE(json.find("https://example.org/docs"), std::string::npos);
    EXPECT_EQ(json.find("javascript"), std::string::npos);
}

// A point of the page in points from its lower left, as a fraction of the
// page as shown: cut to the crop box, then turned clockwise.
struct Shown {
    double x, y;
};
Shown Show(double x, double y, const double crop[4], int rotate) {
    const double w = crop[2] - crop[0], h = crop[3] - crop[1];
    const double X = x - crop[0], Y = crop[3] - y;  // from the top left, unturned
    switch (rotate) {
    case 90: return {(h - Y) / h, X / w};
    case 180: return {(w - X) / w, (h - Y) / h};
    case 270: return {Y / h, (w - X) / w};
    default: return {X / w, Y / h};
    }
}

struct TurnCase {
    int rotate;
    std::string cropBox;
};

class PdfTextTurned : public ::testing::TestWithParam<TurnCase> {};

TEST_P(PdfTextTurned, BoxesFollowTheCropBoxAndTheRotation) {
    fixture::PdfPage page = SlidePage();
    page.rotate = GetParam().rotate;
    page.cropBox = GetParam().cropBox;
    const PdfFile file({page});
    const SlideText text = PdfText(file.path).Page(0);
    ASSERT_FALSE(text.lines.empty());
    ASSERT_EQ(text.lines[0].words.size(), 2u);
    ASSERT_EQ(text.lines[0].words[0].text, "Kelvane");
    double crop[4] = {0, 0, 720, 405};
    if (!page.cropBox.empty())
        std::sscanf(page.cropBox.c_str(), "%lf %lf %lf %lf", &crop[0], &crop[1], &crop[2], &crop[3]);
    // Along the text the box runs from x 50 to the word's width; across it,
    // it holds the band from the baseline to half the size above and stays
    // within the font's reach.
    const double right = 50 + kKelvaneWidth * 36 / 1000;
    const Shown innerA = Show(50, 340, crop, page.rotate), innerB = Show(right, 340 + 18, crop, page.rotate);
    const Shown outerA = Show(50, 340 - 0.35 * 36, crop, page.rotate), outerB = Show(right, 340 + 1.1 * 36, crop, page.rotate);
    const TextBox box = text.lines[0].words[0].box;
    const double tolerance = 0.003;
    EXPECT_LE(box.x, std::min(innerA.x, innerB.x) + tolerance);
    EXPECT_GE(box.x + box.width, std::max(innerA.x, innerB.x) - tolerance);
    EXPECT_LE(box.y, std::min(innerA.y, innerB.y) + tolerance);
    EXPECT_GE(box.y + box.height, std::max(innerA.y, innerB.y) - tolerance);
    EXPECT_GE(box.x, std::min(outerA.x, outerB.x) - tolerance);
    EXPECT_LE(box.x + box.width, std::max(outerA.x, outerB.x) + tolerance);
    EXPECT_GE(box.y, std::min(outerA.y, outerB.y) - tolerance);
    EXPECT_LE(box.y + box.height, std::max(outerA.y, outerB.y) + tolerance);
    // The link's area turns with the page too.
    const SlideLink& link = text.links[0].uri == "https://example.org/docs" ? text.links[0] : text.links[1];
    const Shown a = Show(200, 262, crop, page.rotate), b = Show(320, 292, crop, page.rotate);
    EXPECT_NEAR(link.box.x, std::min(a.x, b.x), 0.005);
    EXPECT_NEAR(link.box.y, std::min(a.y, b.y), 0.005);
    EXPECT_NEAR(link.box.x + link.box.width, std::max(a.x, b.x), 0.005);
    EXPECT_NEAR(link.box.y + link.box.height, std::max(a.y, b.y), 0.005);
    // The words read as on the upright page: same lines, paragraphs, indents.
    EXPECT_EQ(PlainText(text), PlainText(PdfText(PdfFile({SlidePage()}).path).Page(0)));
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfTextTurned,
                         ::testing::Values(TurnCase{0, ""}, TurnCase{0, "20 10 700 395"}, TurnCase{90, ""},
                                           TurnCase{180, ""}, TurnCase{270, ""}, TurnCase{90, "20 10 700 395"}),
                         [](const auto& info) {
                             return "Rotate" + std::to_string(info.param.rotate) +
                                    (info.param.cropBox.empty() ? "" : "Cropped");
                         });

TEST(PdfText, PagesOfOneDocumentAreReadWithoutReopeningIt) {
    fixture::PdfPage second;
    second.content = "BT /F1 24 Tf 60 300 Td (Second page) Tj ET";
    const PdfFile file({SlidePage(), second});
    PdfText pdf(file.path);
    ASSERT_EQ(pdf.Pages(), 2);
    // The opened document needs its file no more by name.
    ASSERT_EQ(std::remove(file.path.c_str()), 0);
    EXPECT_EQ(PlainText(pdf.Page(1)), "Second page\n");
    EXPECT_EQ(FirstLine(pdf.Page(0)), "Kelvane slides");
}

TEST(PdfText, NothingFromWhatIsNoPageOfADocument) {
    const PdfFile file({SlidePage()});
    const TempDir dir;
    dir.Write("not.pdf", "this is no PDF at all\n");
    dir.Write("cut.pdf", fixture::Pdf({SlidePage()}).substr(0, 200));
    struct Case {
        std::string path;
        int page;
        bool opens;
    };
    for (const Case& c : {Case{file.path, 1, true}, Case{file.path, -1, true}, Case{dir.File("missing.pdf"), 0, false},
                          Case{dir.File("not.pdf"), 0, false}, Case{dir.File("cut.pdf"), 0, false},
                          Case{dir.Path(), 0, false}}) {
        SCOPED_TRACE(c.path + " page " + std::to_string(c.page));
        PdfText pdf(c.path);
        EXPECT_EQ(pdf.Ok(), c.opens);
        EXPECT_TRUE(pdf.Page(c.page).Empty());
        EXPECT_TRUE(PdfPageText(c.path, c.page).Empty());
    }
}

TEST(PdfText, APageWithoutTextIsEmpty) {
    fixture::PdfPage blank;
    blank.content = "0.5 g 0 0 720 405 re f";
    const PdfFile file({blank});
    PdfText pdf(file.path);
    EXPECT_TRUE(pdf.Ok());
    EXPECT_TRUE(pdf.Page(0).Empty());
}

}  // namespace
