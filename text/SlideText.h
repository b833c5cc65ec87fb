#pragma once
// A slide's text: its lines in reading order, each word with its box, and
// the links on it. Boxes are fractions of the picture (0..1 from its top
// left corner), so they hold for the picture at any size: a phone's
// rendition, the page's overlay, a page of the handout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TextBox {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TextBox&) const = default;
};

struct SlideWord {
    std::string text;  // UTF-8, never empty
    TextBox box;
    bool operator==(const SlideWord&) const = default;
};

struct SlideLine {
    std::vector<SlideWord> words;
    int indent = 0;             // leading spaces (code keeps its indentation)
    bool paragraphEnd = false;  // a blank line follows it
    bool operator==(const SlideLine&) const = default;
};

struct SlideLink {
    std::string uri;
    TextBox box;
    bool operator==(const SlideLink&) const = default;
};

struct SlideText {
    std::vector<SlideLine> lines;
    std::vector<SlideLink> links;
    bool Empty() const { return lines.empty() && links.empty(); }
    bool operator==(const SlideText&) const = default;
};

// A line as read: its indentation, then its words with one space between.
std::string LineText(const SlideLine& line);
// The first line with a word in it, without its indentation; empty for a
// slide without text.
std::string FirstLine(const SlideText& text);
// Every line, each ending in a line feed, a blank line after a paragraph.
std::string PlainText(const SlideText& text);

// Links a viewer may follow: http, https and mailto addresses only, so a
// document cannot put script or a local file behind a word.
bool IsSafeLinkUri(std::string_view uri);

// The text as the page and the handout read it:
// {"slide":N,"lines":[{"indent":I,"paragraphEnd":B,"words":[["word",x,y,w,h],...]},...],
//  "links":[{"uri":"...","box":[x,y,w,h]},...]}
// "slide" is the slide's number in its series, 0 when it has none (the
// screen). Boxes are written with four decimals; unsafe links are left out.
std::string SlideTextJson(const SlideText& text, int slide = 0);
// Reads what SlideTextJson wrote; nothing for anything else.
std::optional<SlideText> ParseSlideTextJson(std::string_view json);
