#pragma once
// Speaker notes: one text per slide, shown on the presenter console.
//
// Where they come from:
// - A JPEG series: the file notes.txt beside its slides, written by the
//   presenter in the format below.
// - A PDF deck: the text (sticky note) annotations on each page, taken while
//   the deck renders and kept as notes.txt in its cache folder; a pdfpc file
//   beside the deck (talk.pdfpc for talk.pdf) gives the notes of the pages it
//   has a note for, in place of their annotations.
// - An Impress or PowerPoint deck: the notes LibreOffice exports as notes
//   pages, taken while the deck renders and kept as notes.txt in its cache
//   folder.
//
// The notes.txt format (UTF-8, LF or CRLF line ends, a byte order mark at
// the start is skipped):
//
//   --- 1
//   What to say on slide 1.
//
//   --- 2
//   Slide 2's notes; more lines.
//
// - A line "---", one or more spaces or tabs, the slide's number (decimal,
//   from 1 to kMaxNotesSlide) and nothing else but spaces or tabs starts the
//   notes of that slide. Other lines that begin with "---" ("---" alone, say)
//   are text.
// - Text before the first such line belongs to no slide: room for a title or
//   a remark.
// - Blank lines at the start and end of a slide's notes are left out; the
//   lines between keep their text.
// - A slide named twice gets both texts, a blank line between them.
// - A number outside 1..kMaxNotesSlide starts text that belongs to no slide
//   (said on stderr).
// - A line that begins with a backslash and "---" stands for itself without
//   that backslash: "\--- 3" is the text "--- 3".
// - A file that is not UTF-8 text (a byte sequence UTF-8 does not allow, a
//   NUL byte) or is larger than kMaxNotesFileBytes gives no notes at all
//   (said on stderr).
#include <map>
#include <string>
#include <string_view>

class SlideNotes {
public:
    // The notes of slide `n` (from 1); empty when it has none.
    const std::string& For(int n) const;
    // An empty text removes the slide's notes.
    void Set(int n, std::string text);
    bool Empty() const { return texts_.empty(); }
    bool operator==(const SlideNotes&) const = default;
    // Every slide that has notes, by number.
    const std::map<int, std::string>& All() const { return texts_; }

private:
    std::map<int, std::string> texts_;
};

// The highest slide number notes are kept for: a deck's limit.
inline constexpr int kMaxNotesSlide = 9999;
// Larger notes files and pdfpc files are refused: reading them must stay quick.
inline constexpr long long kMaxNotesFileBytes = 4LL * 1024 * 1024;

// The file name of notes beside a series' slides and in a deck's cache folder.
inline constexpr const char* kNotesFileName = "notes.txt";

// Reads text in the notes.txt format. `problem` gets what was wrong (empty
// when nothing was): for text that is not UTF-8 no notes are returned, for a
// number out of range the notes of the other slides are.
SlideNotes ParseNotesText(std::string_view text, std::string& problem);
// The notes in the notes.txt format, slides in order; ParseNotesText reads
// them back as they were, but for blank lines at the start and end of a
// slide's notes, which it leaves out.
std::string FormatNotesText(const SlideNotes& notes);

// The notes of a pdfpc file (JSON: an object whose "pages" array holds one
// object per page, with the page's index from 0 as "idx" and its notes as
// "note", or "notes" in older files): page idx's notes become slide idx + 1's.
// Entries without a usable index or note are skipped. `problem` gets what
// made the whole file unusable (not JSON, no object at its top).
SlideNotes ParsePdfpcNotes(std::string_view json, std::string& problem);

// `text` as notes keep it: CRLF and CR line ends become LF, NUL characters
// and blank lines at its start and end are left out.
std::string TidyNoteText(std::string_view text);

// The pdfpc file that belongs to the PDF `deck`: its path with the
// extension replaced by ".pdfpc".
std::string PdfpcFileOf(const std::string& deck);

// The notes of a series whose slide files lie in `seriesFolder` (ends in "/").
// `deck` is the PDF or office file the series was rendered from, empty for a
// JPEG series. Never raises: unreadable or malformed sources give no notes
// (said once on stderr). Fast enough to call on the GUI thread when a series opens
// (no rendering, no LibreOffice run here).
SlideNotes LoadSlideNotes(const std::string& seriesFolder, const std::string& deck);
