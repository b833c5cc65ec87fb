#include "PdfText.h"

#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QString>
#include <algorithm>
#include <cmath>

#include "TextLayout.h"

namespace {

// Words whose boxes share at least this fraction of the lower one's height
// sit on one line.
constexpr double kSameLine = 0.5;
// A word that poppler says has no space after it joins the next one when
// the gap is below this fraction of the line's height (a change of font
// inside a word).
constexpr double kJoinGap = 0.15;
// A line is code when it has this many characters and the widest differs
// from the narrowest by at most this fraction.
constexpr int kMonospaceChars = 4;
constexpr double kMonospaceSlack = 0.02;

struct RawWord {
    LayoutWord word;
    bool spaceAfter = true;
    std::vector<double> charWidths;
};

bool SameLine(const LayoutWord& a, const LayoutWord& b) {
    const double overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    const double height = std::min(a.bottom - a.top, b.bottom - b.top);
    // Reading order goes on rightwards within a line.
    return overlap >= kSameLine * height && b.left >= a.right - 0.5 * height;
}

bool EvenWidths(const std::vector<double>& widths) {
    if (widths.empty()) return false;
    const auto [low, high] = std::minmax_element(widths.begin(), widths.end());
    return *low > 0 && *high - *low <= kMonospaceSlack * *high;
}

using Boxes = std::vector<std::unique_ptr<Poppler::TextBox>>;

// Where most words read on the page as shown: 0 rightwards, 1 downwards,
// 2 leftwards, 3 upwards (text turned with the page or drawn turned).
int ReadingDirection(const Boxes& boxes) {
    int votes[4] = {};
    for (const std::unique_ptr<Poppler::TextBox>& box : boxes) {
        const int n = static_cast<int>(box->text().size());
        if (n < 2) continue;
        const QPointF d = box->charBoundingBox(n - 1).center() - box->charBoundingBox(0).center();
        if (std::abs(d.x()) >= std::abs(d.y()))
            ++votes[d.x() >= 0 ? 0 : 2];
        else
            ++votes[d.y() >= 0 ? 1 : 3];
    }
    return static_cast<int>(std::max_element(votes, votes + 4) - votes);
}

// The size of the page turned so that its text reads rightwards.
QSizeF Turn(const QSizeF& size, int direction) { return direction % 2 ? size.transposed() : size; }

// A box in fractions of the turned frame, back on the page as shown.
TextBox Unturn(const TextBox& b, int direction) {
    switch (direction) {
    case 1: return {1 - (b.y + b.height), b.x, b.height, b.width};
    case 2: return {1 - (b.x + b.width), 1 - (b.y + b.height), b.width, b.height};
    case 3: return {b.y, 1 - (b.x + b.width), b.height, b.width};
    default: return b;
    }
}

std::vector<RawWord> ReadWords(const Boxes& boxes) {
    std::vector<RawWord> words;
    for (const std::unique_ptr<Poppler::TextBox>& box : boxes) {
        const QString text = box->text();
        if (text.trimmed().isEmpty()) continue;
        const QRectF r = box->boundingBox().normalized();
        RawWord raw{LayoutWord{text.toStdString(), r.left(), r.top(), r.right(), r.bottom()}, box->hasSpaceAfter(), {}};
        for (int i = 0; i < text.size(); ++i)
            if (!text[i].isSpace())
                raw.charWidths.push_back(box->charBoundingBox(i).normalized().width());
        words.push_back(std::move(raw));
    }
    return words;
}

std::vector<LayoutLine> GroupLines(std::vector<RawWord> words) {
    std::vector<LayoutLine> lines;
    std::vector<std::vector<double>> widths;
    bool joinNext = false;
    for (RawWord& raw : words) {
        LayoutWord& w = raw.word;
        const bool sameLine = !lines.empty() && SameLine(lines.back().words.back(), w);
        if (sameLine && joinNext && w.left - lines.back().words.back().right < kJoinGap * (w.bottom - w.top)) {
            LayoutWord& last = lines.back().words.back();
            last.text += w.text;
            last.left = std::min(last.left, w.left);
            last.top = std::min(last.top, w.top);
            last.right = std::max(last.right, w.right);
            last.bottom = std::max(last.bottom, w.bottom);
        } else if (sameLine) {
            lines.back().words.push_back(w);
        } else {
            LayoutLine line;
            // Reading order that goes back up the page has reached another column.
            line.blockStart = !lines.empty() && w.top < lines.back().words.front().top;
            line.words.push_back(w);
            lines.push_back(std::move(line));
            widths.emplace_back();
        }
        widths.back().insert(widths.back().end(), raw.charWidths.begin(), raw.charWidths.end());
        joinNext = !raw.spaceAfter;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (static_cast<int>(widths[i].size()) >= kMonospaceChars) {
            lines[i].monospace = EvenWidths(widths[i]);
        } else if (i > 0 && lines[i - 1].monospace && !widths[i].empty()) {
            // Too short a line to tell ("}") is code when its characters are
            // as wide as those of the code line before it.
            std::vector<double> both = widths[i];
            both.push_back(widths[i - 1].front());
            lines[i].monospace = EvenWidths(both);
        }
    }
    return lines;
}

std::vector<SlideLink> ReadLinks(const Poppler::Page& page) {
    std::vector<SlideLink> links;
    for (const std::unique_ptr<Poppler::Link>& link : page.links()) {
        if (link->linkType() != Poppler::Link::Browse) continue;
        const auto& browse = static_cast<const Poppler::LinkBrowse&>(*link);
        const QRectF r = link->linkArea().normalized();
        const double x0 = std::clamp(r.left(), 0.0, 1.0), x1 = std::clamp(r.right(), 0.0, 1.0);
        const double y0 = std::clamp(r.top(), 0.0, 1.0), y1 = std::clamp(r.bottom(), 0.0, 1.0);
        links.push_back(SlideLink{browse.url().toStdString(), TextBox{x0, y0, x1 - x0, y1 - y0}});
    }
    return links;
}

}  // namespace

struct PdfText::Document {
    std::unique_ptr<Poppler::Document> poppler;
};

PdfText::PdfText(const std::string& path) : path_(path), document_(std::make_unique<Document>()) {
    document_->poppler = Poppler::Document::load(QString::fromStdString(path));
    if (document_->poppler && document_->poppler->isLocked()) document_->poppler.reset();
}

PdfText::~PdfText() = default;

bool PdfText::Ok() const { return document_->poppler != nullptr; }

int PdfText::Pages() const { return Ok() ? document_->poppler->numPages() : 0; }

SlideText PdfText::Page(int index) const {
    if (index < 0 || index >= Pages()) return {};
    const std::unique_ptr<Poppler::Page> page = document_->poppler->page(index);
    if (!page) return {};
    // The words' boxes are in points of the crop box turned by the page's
    // rotation, as is this size. Lines are found where the text reads
    // rightwards, then turned back.
    const QSizeF size = page->pageSizeF();
    Boxes boxes = page->textList();
    const int direction = ReadingDirection(boxes);
    const QSizeF turned = Turn(size, direction);
    // Turned text is read again turned upright, in poppler's reading order
    // for upright text.
    if (direction != 0) boxes = page->textList(static_cast<Poppler::Page::Rotation>(4 - direction));
    SlideText text = LayOutText(GroupLines(ReadWords(boxes)), turned.width(), turned.height());
    for (SlideLine& line : text.lines)
        for (SlideWord& word : line.words) word.box = Unturn(word.box, direction);
    text.links = ReadLinks(*page);
    return text;
}

SlideText PdfPageText(const std::string& path, int index) { return PdfText(path).Page(index); }
