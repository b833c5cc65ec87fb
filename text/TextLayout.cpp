#include "TextLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// A gap between two lines larger than this many line heights is a blank
// line. Where the lines' sizes are known: a distance between baselines this
// many times the closest of the text's lines (in line sizes), or in any
// case this many line sizes.
constexpr double kParagraphGap = 0.8;
constexpr double kParagraphSpacing = 1.4;
constexpr double kParagraphBaselines = 2.6;
// Lines closer than this many line sizes overlap or stand side by side.
constexpr double kLeastSpacing = 0.9;
// Code lines belong to one block while their character widths differ by less
// than this fraction and no gap is larger than this many line heights.
constexpr double kSameCharWidth = 0.35;
constexpr double kBlockGap = 3.0;
// An offset counts as an indent from this many characters, and only when it
// is this close to a whole number of characters.
constexpr double kMinIndent = 0.75;
constexpr double kIndentSlack = 0.3;

struct Extent {
    double left = 0, top = 0, right = 0, bottom = 0;
    double charWidth = 0;  // the line's width per character
    double Height() const { return bottom - top; }
};

Extent Measure(const LayoutLine& line) {
    Extent e{line.words.front().left, line.words.front().top, line.words.front().right, line.words.front().bottom};
    double inked = 0;
    int chars = 0;
    for (const LayoutWord& w : line.words) {
        e.left = std::min(e.left, w.left);
        e.top = std::min(e.top, w.top);
        e.right = std::max(e.right, w.right);
        e.bottom = std::max(e.bottom, w.bottom);
        inked += w.right - w.left;
        chars += Utf8Length(w.text);
    }
    e.charWidth = chars > 0 ? inked / chars : 0;
    return e;
}

// The distance from a line's baseline to the next one's in sizes of the
// smaller line; 0 when a size is not known.
double Spacing(const LayoutLine& a, const LayoutLine& b) {
    if (a.size <= 0 || b.size <= 0) return 0;
    return (b.baseline - a.baseline) / std::min(a.size, b.size);
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

TextBox Fraction(const LayoutWord& w, double width, double height) {
    const double x0 = Clamp01(w.left / width), x1 = Clamp01(w.right / width);
    const double y0 = Clamp01(w.top / height), y1 = Clamp01(w.bottom / height);
    return TextBox{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// Sets the indent of each line in runs of code lines: their offset against
// the run's leftmost line in characters, where that is clearly whole.
void Indent(const std::vector<LayoutLine>& lines, const std::vector<Extent>& extents, std::vector<SlideLine>& out) {
    size_t start = 0;
    while (start < lines.size()) {
        if (!lines[start].monospace || extents[start].charWidth <= 0) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        while (end < lines.size() && lines[end].monospace && !lines[end].blockStart) {
            const Extent& a = extents[end - 1];
            const Extent& b = extents[end];
            if (std::abs(b.charWidth - a.charWidth) > kSameCharWidth * std::max(a.charWidth, b.charWidth)) break;
            if (b.top - a.bottom > kBlockGap * std::max(a.Height(), b.Height())) break;
            ++end;
        }
        if (end - start >= 2) {
            double left = GridStart(lines[start].words.front()), pitch = 0;
            for (size_t i = start; i < end; ++i) {
                left = std::min(left, GridStart(lines[i].words.front()));
                pitch += extents[i].charWidth;
            }
            pitch /= static_cast<double>(end - start);
            // Word starts give the pitch where there are any; the boxes'
            // width per character is short of it when they hold ink only.
            if (const double words = WordPitch(lines, start, end); words > 0) pitch = words;
            for (size_t i = start; i < end; ++i) {
                const double chars = (GridStart(lines[i].words.front()) - left) / pitch;
                const double whole = std::round(chars);
                if (chars >= kMinIndent && std::abs(chars - whole) <= kIndentSlack) out[i].indent = static_cast<int>(whole);
            }
        }
        start = end;
    }
}

}  // namespace

int Utf8Length(const std::string& text) {
    int n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

double Median(std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double WordPitch(const std::vector<LayoutLine>& lines, size_t from, size_t to) {
    std::vector<double> pitches;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        const std::vector<LayoutWord>& words = lines[i].words;
        for (size_t w = 0; w + 1 < words.size(); ++w)
            pitches.push_back((GridStart(words[w + 1]) - GridStart(words[w])) / (Utf8Length(words[w].text) + 1));
    }
    return Median(pitches);
}

SlideText LayOutText(const std::vector<LayoutLine>& input, double width, double height) {
    SlideText text;
    if (width <= 0 || height <= 0) return text;
    std::vector<LayoutLine> lines;
    bool blockStart = false;  // a block that starts on a line without words starts on the next one
    for (const LayoutLine& line : input) {
        LayoutLine kept = line;
        std::erase_if(kept.words, [](const LayoutWord& w) { return w.text.empty(); });
        blockStart = blockStart || line.blockStart;
        if (kept.words.empty()) continue;
        kept.blockStart = blockStart && !lines.empty();
        blockStart = false;
        lines.push_back(std::move(kept));
    }
    std::vector<Extent> extents;
    for (const LayoutLine& line : lines) extents.push_back(Measure(line));
    // The spacing of the text's closest lines, in line sizes.
    double closest = kParagraphBaselines / kParagraphSpacing;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (const double spacing = Spacing(lines[i], lines[i + 1]); spacing >= kLeastSpacing)
            closest = std::min(closest, spacing);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        SlideLine out;
        for (const LayoutWord& w : lines[i].words) out.words.push_back(SlideWord{w.text, Fraction(w, width, height)});
        if (i + 1 < lines.size()) {
            const Extent& a = extents[i];
            const Extent& b = extents[i + 1];
            const LayoutLine& next = lines[i + 1];
            if (lines[i].size > 0 && next.size > 0) {
                // Blocks as a reader of ink finds them are no paragraphs;
                // going back up the picture (a new column) is one.
                const double spacing = Spacing(lines[i], next);
                out.paragraphEnd = spacing < 0 || spacing > kParagraphSpacing * closest;
            } else {
                out.paragraphEnd =
                    next.blockStart || b.top - a.bottom > kParagraphGap * std::max(a.Height(), b.Height());
            }
        }
        text.lines.push_back(std::move(out));
    }
    Indent(lines, extents, text.lines);
    return text;
}
