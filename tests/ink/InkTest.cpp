// Strokes and the pointer as the talk keeps them, and their texts as pages,
// the phone and the handout read them.
#include <gtest/gtest.h>

#include "Ink.h"

namespace {

// The casts are needed because braces reject narrowing from int. A value outside 0 to 65535 would
// wrap silently.
InkPoint P(int x, int y) { return {static_cast<uint16_t>(x), static_cast<uint16_t>(y)}; }

}  // namespace

TEST(Ink, PositionsAreFractionsOfTheSlideAndNothingOutsideIt) {
    EXPECT_EQ(InkAt(0, 0), P(0, 0));
    EXPECT_EQ(InkAt(1, 1), P(10000, 10000));
    EXPECT_EQ(InkAt(0.25, 0.5), P(2500, 5000));
    // 0.12345 gives 1234.5, which goes up to 1235, and 0.99996 gives 9999.6, which becomes 10000
    // and is still on the slide.
    EXPECT_EQ(InkAt(0.12345, 0.99996), P(1235, 10000)) << "rounded to the nearest ten-thousandth";
    // 0.0 / 0.0 is NaN, for which every ordering comparison is false, so a test for "below 0 or
    // above 1" alone would let it through.
    for (const auto& [x, y] : {std::pair{-0.001, 0.5}, {0.5, 1.001}, {0.0 / 0.0, 0.5}, {1e300, 0.0}})
        EXPECT_FALSE(InkAt(x, y)) << x << "," << y;
}

TEST(Ink, AStrokeKeepsPointsThatMoveAndItsChangesRebuildIt) {
    // The copy stands for a remote viewer: it sees nothing but the changes, so its equality with
    // the original proves that they carry enough.
    SlideInk ink, copy;
    auto begun = ink.Begin(InkTool::Pen, P(100, 100));
    ASSERT_TRUE(begun);
    copy.Apply(*begun);
    // From (100, 100), the point (105, 104) is too near and is dropped, (200, 100) is kept, its
    // repeat is dropped, (200, 300) is kept and (205, 301) is dropped. The change carries just the
    // two kept points, not the whole stroke.
    const InkPoint more[] = {P(105, 104), P(200, 100), P(200, 100), P(200, 300), P(205, 301)};
    auto added = ink.Extend(begun->id, more);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->strokes[0].points, (std::vector{P(200, 100), P(200, 300)}))
        << "points within the step of the last kept one add nothing";
    copy.Apply(*added);
    EXPECT_FALSE(ink.Extend(begun->id, std::vector{P(201, 301)})) << "nothing new: no change to tell";
    EXPECT_FALSE(ink.Extend(begun->id + 1, std::vector{P(900, 900)})) << "not the stroke being drawn";

    ink.End();
    EXPECT_FALSE(ink.Extend(begun->id, std::vector{P(900, 900)})) << "an ended stroke stays as it is";
    auto second = ink.Begin(InkTool::Highlighter, P(5000, 5000));
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, begun->id);
    copy.Apply(*second);
    EXPECT_EQ(copy, ink);

    auto undone = ink.Undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->id, second->id) << "the last stroke goes first";
    copy.Apply(*undone);
    EXPECT_EQ(copy, ink);
    auto cleared = ink.Clear();
    ASSERT_TRUE(cleared);
    copy.Apply(*cleared);
    EXPECT_TRUE(copy.Empty());
    // With no strokes left there is nothing to tell, so both calls return no change.
    EXPECT_FALSE(ink.Undo());
    EXPECT_FALSE(ink.Clear());
}

TEST(Ink, ASlideHoldsBoundedInk) {
    SlideInk ink;
    auto stroke = ink.Begin(InkTool::Pen, P(0, 0));
    std::vector<InkPoint> line;
    // x jumps between 0 and 5000, so no point is dropped for lying near the last one, and only the
    // limit can stop the stroke. The point given to Begin counts towards that limit.
    for (int i = 1; i <= static_cast<int>(kInkMaxPoints) + 50; ++i) line.push_back(P(i % 2 ? 5000 : 0, i % 10000));
    ink.Extend(stroke->id, line);
    EXPECT_EQ(ink.Strokes()[0].points.size(), kInkMaxPoints);
    // Counts from 1 because the long stroke above is already the first. That one being full does
    // not prevent new strokes.
    for (size_t i = 1; i < kInkMaxStrokes; ++i) ASSERT_TRUE(ink.Begin(InkTool::Pen, P(1, 1)));
    EXPECT_FALSE(ink.Begin(InkTool::Pen, P(1, 1)));
    EXPECT_EQ(ink.Strokes().size(), kInkMaxStrokes);
}

TEST(Ink, ChangesTravelAsShortTextsAndReadBackTheSame) {
    InkChange begin{InkChange::Kind::Begin, 3, {InkStroke{3, InkTool::Highlighter, {P(1, 2), P(10000, 0)}}}};
    InkChange more{InkChange::Kind::More, 3, {InkStroke{3, InkTool::Pen, {P(7, 8)}}}};
    InkChange undo{InkChange::Kind::Undo, 12, {}};
    InkChange whole{InkChange::Kind::Whole, 0,
                    {InkStroke{1, InkTool::Pen, {P(1, 1)}}, InkStroke{4, InkTool::Highlighter, {P(2, 3), P(4, 5)}}}};
    InkChange none{InkChange::Kind::Whole, 0, {}};
    // The sign gives the kind: + begins, ~ extends, - undoes, = replaces everything, with |
    // between strokes. The letter p or h is the tool. An extension has no letter, so its tool is
    // lost in the text, and the loop compares texts, kinds and ids rather than strokes.
    const std::pair<InkChange, const char*> cases[] = {
        {begin, "+ 3 h 1 2 10000 0"}, {more, "~ 3 7 8"}, {undo, "- 12"}, {whole, "= 1 p 1 1|4 h 2 3 4 5"}, {none, "="},
    };
    for (const auto& [change, text] : cases) {
        EXPECT_EQ(InkChangeText(change), text);
        auto back = ParseInkChange(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(InkChangeText(*back), text);
        EXPECT_EQ(back->kind, change.kind);
        EXPECT_EQ(back->id, change.id);
    }
    EXPECT_EQ(*ParseInkText("= 1 p 1 1|4 h 2 3 4 5"), whole.strokes);
}

TEST(Ink, TextsThatAreNoChangeAreRefused) {
    // Among the refused are id 0, an id too large for 32 bits, an odd number of coordinates, a
    // coordinate above 10000, an empty stroke after |, and numbers not written as plain decimal
    // digits.
    for (const char* text : {"", "x", "+", "+ 3", "+ 3 q 1 1", "+ 0 p 1 1", "+ 3 p 1", "+ 3 p 1 10001", "+ 3 p -1 2",
                             "~ 3", "~ x 1 1", "~ 3 1 2 3", "- 0", "- 3 4", "-", "= 1 p", "= 1 p 1 1|", "=|",
                             "= 1 p 1 1 | 2 z 1 1", "+ 99999999999 p 1 1", "~ 3 1e3 5", "~ 3 0x10 5"})
        EXPECT_FALSE(ParseInkChange(text)) << '"' << text << '"';
}

TEST(Ink, ThePointerIsAPlaceOrGone) {
    std::optional<InkPoint> at;
    EXPECT_EQ(PointerText(P(2500, 10000)), "2500 10000");
    EXPECT_EQ(PointerText(std::nullopt), "-");
    ASSERT_TRUE(ParsePointerText("2500 10000", at));
    EXPECT_EQ(at, P(2500, 10000));
    // Two answers in one call: the result says whether the text was valid, and the optional
    // whether there is a pointer. "-" is valid and empties it.
    ASSERT_TRUE(ParsePointerText("-", at));
    EXPECT_FALSE(at);
    for (const char* text : {"", "1", "1 2 3", "10001 5", "a b", "- 1"}) EXPECT_FALSE(ParsePointerText(text, at)) << text;
}
