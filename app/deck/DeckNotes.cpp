#include "DeckNotes.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Where a notes page shows its slide: slide point (x, y) lies at
// (dx + scale * x, dy + scale * y) there.
struct Placement {
    double scale = 1, dx = 0, dy = 0;
};

bool SameSpot(const PageWord& slideWord, const PageWord& noteWord, const Placement& p) {
    const double tolerance = std::max(1.5, 0.3 * noteWord.height);
    return slideWord.text == noteWord.text && std::abs(noteWord.x - (p.dx + p.scale * slideWord.x)) <= tolerance &&
           std::abs(noteWord.y - (p.dy + p.scale * slideWord.y)) <= tolerance;
}

int WordsInPlace(const PageWords& slide, const PageWords& notesPage, const Placement& p) {
    int found = 0;
    for (const PageWord& s : slide.words)
        found += std::any_of(notesPage.words.begin(), notesPage.words.end(),
                             [&](const PageWord& n) { return SameSpot(s, n, p); });
    return found;
}

bool Inside(const PageWord& word, double left, double top, double right, double bottom) {
    const double cx = word.x + word.width / 2, cy = word.y + word.height / 2;
    return cx >= left && cx <= right && cy >= top && cy <= bottom;
}

// Whether the notes page word lies on the slide's picture (a point's margin
// around it).
bool OnPicture(const PageWord& word, const Placement& p, const PageWords& slide) {
    return Inside(word, p.dx - 1, p.dy - 1, p.dx + p.scale * slide.width + 1, p.dy + p.scale * slide.height + 1);
}

// Each pair of equal words, one on the slide and a smaller one on the notes
// page, proposes a placement. The first that lies on the page, puts at least
// half the slide's words in place and has few other words on it is the
// slide's picture; a word of the notes that happens to be one of the
// slide's makes no such placement.
std::optional<Placement> SlidePicture(const PageWords& slide, const PageWords& notesPage) {
    const int needed = static_cast<int>(slide.words.size() + 1) / 2;
    for (const PageWord& s : slide.words) {
        if (!(s.height > 0)) continue;
        for (const PageWord& n : notesPage.words) {
            if (n.text != s.text) continue;
            const double scale = n.height / s.height;
            if (!(scale > 0.02 && scale < 0.95)) continue;
            const Placement p{scale, n.x - scale * s.x, n.y - scale * s.y};
            const double margin = 0.05 * notesPage.width;
            if (p.dx < -margin || p.dy < -margin || p.dx + scale * slide.width > notesPage.width + margin ||
                p.dy + scale * slide.height > notesPage.height + margin)
                continue;
            const int inPlace = WordsInPlace(slide, notesPage, p);
            if (inPlace < needed) continue;
            const auto onIt = std::count_if(notesPage.words.begin(), notesPage.words.end(),
                                            [&](const PageWord& w) { return OnPicture(w, p, slide); });
            if (onIt <= 2 * inPlace) return p;
        }
    }
    return std::nullopt;
}

// The words in lines: a word belongs to the line whose middle is within
// half its height of its own. Lines go top to bottom; on a line the words
// keep the reading order poppler gave them (a symbol from another font may
// come late in that order, yet it stays on its line).
std::string JoinLines(const std::vector<const PageWord*>& words) {
    struct Line {
        double middle, height;
        std::vector<const PageWord*> words;
    };
    std::vector<Line> lines;
    for (const PageWord* word : words) {
        const double middle = word->y + word->height / 2;
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const Line& l) {
            return std::abs(l.middle - middle) < std::min(l.height, word->height) / 2;
        });
        if (line == lines.end()) lines.push_back({middle, word->height, {word}});
        else line->words.push_back(word);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.middle < b.middle; });
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            const double height = std::max(1.0, std::min(lines[i - 1].height, lines[i].height));
            text += lines[i].middle - lines[i - 1].middle > 1.6 * height ? "\n\n" : "\n";
        }
        const PageWord* previous = nullptr;
        for (const PageWord* word : lines[i].words) {
            if (previous) {
                const double gap = word->x - (previous->x + previous->width);
                if (previous->spaceAfter || gap > 0.2 * std::min(previous->height, word->height)) text += ' ';
            }
            text += word->text;
            previous = word;
        }
    }
    return text;
}

}  // namespace

std::string NotesPageText(const PageWords& slide, const PageWords& notesPage) {
    const std::optional<Placement> picture = SlidePicture(slide, notesPage);
    std::vector<const PageWord*> kept;
    for (const PageWord& word : notesPage.words)
        if (!picture || !OnPicture(word, *picture, slide)) kept.push_back(&word);
    return JoinLines(kept);
}

SlideNotes NotesPagesNotes(const PdfRenderer& document, int deckSlides, int slides) {
    SlideNotes notes;
    for (int n = 1; n <= std::min(slides, deckSlides); ++n)
        notes.Set(n, TidyNoteText(NotesPageText(document.Words(n - 1), document.Words(deckSlides + n - 1))));
    return notes;
}
