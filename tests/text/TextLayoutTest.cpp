// Lines of words made into a slide's text: boxes as clipped fractions,
// paragraph ends by gaps or by the spacing of the text's closest lines,
// indentation of code only, and what is left out.
#include <gtest/gtest.h>

#include "TextLayout.h"

namespace {

LayoutLine Line(std::vector<LayoutWord> words, bool monospace = false, bool blockStart = false) {
    LayoutLine line;
    line.words = std::move(words);
    line.monospace = monospace;
    line.blockStart = blockStart;
    return line;
}

// A word of monospaced code, 10 units a character, on the line at `top`.
LayoutWord Code(const std::string& text, int column, double top) {
    return {text, 10.0 * column, top, 10.0 * (column + static_cast<int>(text.size())), top + 12};
}

void ExpectBox(const TextBox& box, const TextBox& expected) {
    EXPECT_NEAR(box.x, expected.x, 1e-9);
    EXPECT_NEAR(box.y, expected.y, 1e-9);
    EXPECT_NEAR(box.width, expected.width, 1e-9);
    EXPECT_NEAR(box.height, expected.height, 1e-9);
}

TEST(TextLayout, BoxesAreFractionsClippedToThePage) {
    const SlideText text = LayOutText({Line({{"in", 10, 20, 60, 40}, {"out", 180, -10, 260, 30}})}, 200, 100);
    ASSERT_EQ(text.lines.size(), 1u);
    ExpectBox(text.lines[0].words[0].box, {0.05, 0.2, 0.25, 0.2});
    ExpectBox(text.lines[0].words[1].box, {0.9, 0.0, 0.1, 0.3});
}

TEST(TextLayout, NothingFromNoLinesEmptyWordsOrNoPage) {
    EXPECT_TRUE(LayOutText({}, 100, 100).Empty());
    EXPECT_TRUE(LayOutText({Line({{"", 0, 0, 10, 10}}), Line({})}, 100, 100).Empty());
    EXPECT_TRUE(LayOutText({Line({{"word", 0, 0, 10, 10}})}, 0, 100).Empty());
}

TEST(TextLayout, ABlockStartingOnALineWithoutWordsStartsOnTheNext) {
    const SlideText text = LayOutText(
        {Line({{"one", 0, 0, 30, 10}}), Line({{"", 0, 12, 1, 22}}, false, true), Line({{"two", 0, 12, 30, 22}})}, 100,
        100);
    ASSERT_EQ(text.lines.size(), 2u);
    EXPECT_TRUE(text.lines[0].paragraphEnd);  // lines close together, but a new block follows
}

struct GapCase {
    const char* name;
    double secondTop;  // the first line spans 0..10
    bool paragraphEnd;
};

class TextLayoutGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(TextLayoutGaps, ABlankLineEndsAParagraph) {
    const SlideText text =
        LayOutText({Line({{"first", 0, 0, 50, 10}}), Line({{"second", 0, GetParam().secondTop, 60, GetParam().secondTop + 10}})},
                   100, 100);
    ASSERT_EQ(text.lines.size(), 2u);
    EXPECT_EQ(text.lines[0].paragraphEnd, GetParam().paragraphEnd);
    EXPECT_FALSE(text.lines[1].paragraphEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextLayoutGaps,
                         ::testing::Values(GapCase{"Touching", 10, false}, GapCase{"SingleSpaced", 12, false},
                                           GapCase{"JustBelowABlank", 17, false}, GapCase{"BlankLine", 22, true},
                                           GapCase{"FarBelow", 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

LayoutLine Baselined(const std::string& word, double baseline, double size = 10) {
    LayoutLine line = Line({{word, 0, baseline - size, 10.0 * word.size(), baseline}});
    line.baseline = baseline;
    line.size = size;
    return line;
}

TEST(TextLayout, WithKnownSizesParagraphsStandOutFromTheClosestSpacing) {
    // Double-spaced lines alone are no paragraphs; a wider step among them is.
    std::vector<LayoutLine> lines{Baselined("a", 20), Baselined("b", 40), Baselined("c", 60), Baselined("d", 100),
                                  Baselined("e", 120)};
    std::vector<bool> ends;
    for (const SlideLine& line : LayOutText(lines, 1000, 1000).lines) ends.push_back(line.paragraphEnd);
    EXPECT_EQ(ends, (std::vector<bool>{false, false, true, false, false}));
    // Going back up the page (another column) ends one too.
    ends.clear();
    for (const SlideLine& line : LayOutText({Baselined("left", 100), Baselined("right", 30)}, 1000, 1000).lines)
        ends.push_back(line.paragraphEnd);
    EXPECT_EQ(ends, (std::vector<bool>{true, false}));
}

TEST(TextLayout, CodeIsIndentedByWholeCharactersAndProseIsNot) {
    const std::vector<LayoutLine> code{Line({Code("if", 0, 0), Code("(x)", 3, 0)}, true),
                                       Line({Code("y();", 4, 14)}, true),
                                       Line({Code("z();", 8, 28)}, true),
                                       Line({Code("}", 0, 42)}, true)};
    std::vector<int> indents;
    for (const SlideLine& line : LayOutText(code, 1000, 1000).lines) indents.push_back(line.indent);
    EXPECT_EQ(indents, (std::vector<int>{0, 4, 8, 0}));
    // The same lines not known as code, or offset by half a character: none.
    std::vector<LayoutLine> prose = code;
    for (LayoutLine& line : prose) line.monospace = false;
    indents.clear();
    for (const SlideLine& line : LayOutText(prose, 1000, 1000).lines) indents.push_back(line.indent);
    EXPECT_EQ(indents, (std::vector<int>{0, 0, 0, 0}));
    std::vector<LayoutLine> half = code;
    for (LayoutWord& w : half[1].words) w.left += 15, w.right += 15;  // 5.5 characters in
    indents.clear();
    for (const SlideLine& line : LayOutText(half, 1000, 1000).lines) indents.push_back(line.indent);
    EXPECT_EQ(indents[1], 0);
    EXPECT_EQ(indents[2], 8);
}

TEST(TextLayout, CodeLinesOfAnotherBlockAreIndentedOnTheirOwn) {
    // Two listings side by side: the right one's left edge is its own.
    std::vector<LayoutLine> lines{Line({Code("a();", 0, 0)}, true), Line({Code("b();", 2, 14)}, true),
                                  Line({Code("c();", 50, 0)}, true, true), Line({Code("d();", 54, 14)}, true)};
    std::vector<int> indents;
    for (const SlideLine& line : LayOutText(lines, 1000, 1000).lines) indents.push_back(line.indent);
    EXPECT_EQ(indents, (std::vector<int>{0, 2, 0, 4}));
}

TEST(TextLayout, CharactersAreCountedNotBytes) {
    EXPECT_EQ(Utf8Length("abc"), 3);
    EXPECT_EQ(Utf8Length("Grüße"), 5);
    EXPECT_EQ(Utf8Length("→ x"), 3);
    EXPECT_EQ(Utf8Length(""), 0);
}

}  // namespace
