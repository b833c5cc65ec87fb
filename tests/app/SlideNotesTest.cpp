// Speaker notes: the notes.txt format, pdfpc files, and where a series'
// notes are read from (real files in temporary folders).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "NotesPrinting.h"
#include "SlideNotes.h"
#include "TestSupport.h"

namespace {

using Texts = std::map<int, std::string>;

SlideNotes NotesOf(const Texts& texts) {
    SlideNotes notes;
    for (const auto& [n, text] : texts) notes.Set(n, text);
    return notes;
}

TEST(SlideNotes, OneTextPerSlideAndNoneForTheRest) {
    SlideNotes notes;
    EXPECT_TRUE(notes.Empty());
    EXPECT_EQ(notes.For(1), "");
    notes.Set(3, "Three");
    notes.Set(1, "One");
    EXPECT_FALSE(notes.Empty());
    EXPECT_EQ(notes.For(1), "One");
    EXPECT_EQ(notes.For(2), "");
    EXPECT_EQ(notes.For(3), "Three");
    EXPECT_EQ(notes.For(0), "");
    EXPECT_EQ(notes.For(-1), "");
    notes.Set(3, "Three again");
    EXPECT_EQ(notes.For(3), "Three again");
    EXPECT_EQ(notes, NotesOf({{1, "One"}, {3, "Three again"}}));
    notes.Set(1, "");
    notes.Set(3, "");
    EXPECT_TRUE(notes.Empty());
    EXPECT_EQ(notes, SlideNotes());
}

TEST(NotesText, ReadsSlideBlocks) {
    const struct {
        const char* what;
        std::string text;
        Texts notes;
        bool problem = false;
    } cases[] = {
        {"two slides", "--- 1\nFirst.\n--- 2\nSecond.\n", {{1, "First."}, {2, "Second."}}},
        {"no newline at the end", "--- 1\nFirst.", {{1, "First."}}},
        {"text before the first separator belongs to no slide", "My talk\n\n--- 2\nTwo\n", {{2, "Two"}}},
        {"no separator at all", "Just some text\nand more\n", {}},
        {"CRLF line ends", "--- 1\r\nLine one\r\nLine two\r\n\r\n--- 2\r\nTwo\r\n", {{1, "Line one\nLine two"}, {2, "Two"}}},
        {"a byte order mark", "\xEF\xBB\xBF--- 1\nOne\n", {{1, "One"}}},
        {"blank lines at the ends go, inner ones stay", "--- 1\n\n  \nA\n\nB\n\t\n\n--- 2\nC\n", {{1, "A\n\nB"}, {2, "C"}}},
        {"indentation and trailing spaces inside are kept", "--- 1\n  indented\nend  \n", {{1, "  indented\nend  "}}},
        {"slides in any order", "--- 3\nThree\n--- 1\nOne\n", {{1, "One"}, {3, "Three"}}},
        {"a slide named twice gets both", "--- 1\nA\n--- 2\nB\n--- 1\nC\n", {{1, "A\n\nC"}, {2, "B"}}},
        {"an empty block", "--- 1\n\n--- 2\nTwo\n", {{2, "Two"}}},
        {"only separators", "--- 1\n--- 2\n", {}},
        {"tabs and trailing blanks around the number", "---\t4 \t\nFour\n", {{4, "Four"}}},
        {"leading zeros", "--- 007\nSeven\n", {{7, "Seven"}}},
        {"lines like separators are text",
         "--- 1\n---\n--- intro\n---5\n--- 5 x\n--- -5\n--- +5\n ---5\n",
         {{1, "---\n--- intro\n---5\n--- 5 x\n--- -5\n--- +5\n ---5"}}},
        {"an escaped separator", "--- 1\n\\--- 2\nstill one\n", {{1, "--- 2\nstill one"}}},
        {"a doubled backslash keeps one", "--- 1\n\\\\--- 2\n\\x\n", {{1, "\\--- 2\n\\x"}}},
        {"Unicode", "--- 1\nGrüße – 日本語 ✓\n", {{1, "Grüße – 日本語 ✓"}}},
        {"the highest number", "--- 9999\nLast\n", {{9999, "Last"}}},
        {"slide 0 belongs to none", "--- 0\nZero\n--- 1\nOne\n", {{1, "One"}}, true},
        {"a huge number belongs to none", "--- 99999999999\nHuge\n--- 2\nTwo\n", {{2, "Two"}}, true},
        {"a number past the limit", "--- 1\nOne\n--- 10000\nPast\n", {{1, "One"}}, true},
        {"a number of a thousand digits", "--- " + std::string(1000, '9') + "\nHuge\n", {}, true},
        {"an empty file", "", {}},
    };
    for (const auto& c : cases) {
        std::string problem = "left over";
        EXPECT_EQ(ParseNotesText(c.text, problem), NotesOf(c.notes)) << c.what;
        EXPECT_EQ(!problem.empty(), c.problem) << c.what << ": " << problem;
    }
    std::string problem;
    ParseNotesText("--- 1\nOne\n\n--- 99999999999\nHuge\n", problem);
    EXPECT_EQ(problem, "line 4 names no slide from 1 to 9999; its text is left out");
}

TEST(NotesText, WhatIsNotUtf8TextGivesNoNotes) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a NUL byte", std::string("--- 1\nOne\0two\n", 14)},
        {"a byte UTF-8 never has", "--- 1\nOne \xFF\n"},
        {"Latin-1 text", "--- 1\nGr\xFC\xDF" "e\n"},
        {"an overlong encoding", "--- 1\n\xC0\xAF\n"},
        {"an encoded surrogate", "--- 1\n\xED\xA0\x80\n"},
        {"a sequence cut at the end", "--- 1\nOne \xE6\x97"},
        {"a PNG file's head", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_TRUE(ParseNotesText(c.bytes, problem).Empty()) << c.what;
        EXPECT_EQ(problem, "it is not UTF-8 text") << c.what;
    }
}

TEST(NotesText, WrittenNotesReadBackAsTheyWere) {
    const Texts texts = {
        {1, "Plain."},
        {2, "Two lines\nof text"},
        {3, "--- 4\nlooks like a separator"},
        {4, "\\--- 4 with a backslash\n\\\\--- two\n---\n--- x"},
        {5, "Inner\n\n\nblank lines"},
        {17, "Grüße – 日本語 ✓"},
        {9999, "  indented\ttabs  "},
    };
    const SlideNotes notes = NotesOf(texts);
    const std::string written = FormatNotesText(notes);
    EXPECT_EQ(written.rfind("--- 1\nPlain.\n\n--- 2\nTwo lines\nof text\n\n--- 3\n\\--- 4\n", 0), 0u) << written;
    std::string problem;
    EXPECT_EQ(ParseNotesText(written, problem), notes);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(FormatNotesText(SlideNotes()), "");
}

TEST(NotesText, TidiedNotesHaveLfLinesAndNoBlankEnds) {
    const struct {
        std::string text, tidy;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"\r\n a\r\nb\rc\n\n", " a\nb\nc"},
        {"\n\n  \nx\n\n\ny\n \t\n", "x\n\n\ny"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TidyNoteText(c.text), c.tidy) << c.text;
}

TEST(PdfpcNotes, NotesByPageIndex) {
    const struct {
        const char* what;
        std::string json;
        Texts notes;
        bool problem = false;
    } cases[] = {
        {"pages with notes",
         R"({"pdfpcFormat": 2, "disableMarkdown": false, "pages": [
              {"idx": 0, "label": "1", "overlay": 0, "note": "Welcome everyone"},
              {"idx": 1, "label": "2", "overlay": 0},
              {"idx": 2, "label": "2", "overlay": 1, "forcedOverlay": false, "note": "Second step\nof slide 2"}]})",
         {{1, "Welcome everyone"}, {3, "Second step\nof slide 2"}}},
        {"Unicode, written plainly and escaped",
         R"({"pages": [{"idx": 0, "note": "Grüße – 日本語 ✓"}, {"idx": 1, "note": "\u65e5\u672c \u2713 \ud83d\ude00"}]})",
         {{1, "Grüße – 日本語 ✓"}, {2, "日本 ✓ 😀"}}},
        {"the older notes field", R"({"pages": [{"idx": 4, "notes": "Older file"}]})", {{5, "Older file"}}},
        {"note wins over notes", R"({"pages": [{"idx": 0, "note": "new", "notes": "old"}]})", {{1, "new"}}},
        {"CRLF and blank ends", R"({"pages": [{"idx": 0, "note": "\r\nA\r\nB\r\n\r\n"}]})", {{1, "A\nB"}}},
        {"a page named twice", R"({"pages": [{"idx": 0, "note": "A"}, {"idx": 0, "note": "B"}]})", {{1, "A\n\nB"}}},
        {"unusable entries are skipped",
         R"({"pages": [{"idx": -1, "note": "negative"}, {"idx": 1.5, "note": "half"}, {"idx": "2", "note": "text"},
              {"note": "no index"}, {"idx": 1e300, "note": "huge"}, {"idx": 9999, "note": "past the limit"},
              {"idx": 3, "note": 42}, {"idx": 3, "note": null}, {"idx": 3, "note": ""}, 17, "page", null, [],
              {"idx": 9998, "note": "the last slide"}, {"idx": 1, "note": "kept"}]})",
         {{2, "kept"}, {9999, "the last slide"}}},
        {"no pages", R"({"pdfpcFormat": 2, "duration": 20})", {}},
        {"pages that are no array", R"({"pages": {"idx": 0, "note": "x"}})", {}},
        {"an empty object", "{}", {}},
        {"not JSON", "[file]\ntalk.pdf\n[notes]\n### 1\nOld text format\n", {}, true},
        {"cut short", R"({"pages": [{"idx": 0, "note": "x"})", {}, true},
        {"an array at the top", R"([{"idx": 0, "note": "x"}])", {}, true},
        {"a bare string", R"("note")", {}, true},
        {"empty", "", {}, true},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, true},
        {"invalid UTF-8 in a string", "{\"pages\": [{\"idx\": 0, \"note\": \"\xFF\xFE\"}]}", {}, true},
    };
    for (const auto& c : cases) {
        std::string problem = "left over";
        EXPECT_EQ(ParsePdfpcNotes(c.json, problem), NotesOf(c.notes)) << c.what;
        EXPECT_EQ(!problem.empty(), c.problem) << c.what << ": " << problem;
    }
}

TEST(PdfpcNotes, TheFileBesideThePdf) {
    const struct {
        const char* deck;
        const char* pdfpc;
    } cases[] = {
        {"/talks/q3.pdf", "/talks/q3.pdfpc"},
        {"/talks/Q3 Talk.PDF", "/talks/Q3 Talk.pdfpc"},
        {"/talks/q3.v2.pdf", "/talks/q3.v2.pdfpc"},
        {"/talks.d/q3", "/talks.d/q3.pdfpc"},
        {"q3.pdf", "q3.pdfpc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PdfpcFileOf(c.deck), c.pdfpc) << c.deck;
}

// What LoadSlideNotes gives, and what it printed on standard error.
struct Loaded {
    SlideNotes notes;
    std::string said;
};

Loaded Load(const std::string& folder, const std::string& deck) {
    testing::internal::CaptureStderr();
    Loaded loaded;
    loaded.notes = LoadSlideNotes(folder, deck);
    loaded.said = testing::internal::GetCapturedStderr();
    return loaded;
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(LoadSlideNotes, AJpegSeriesReadsTheNotesBesideItsSlides) {
    TempDir series;
    EXPECT_TRUE(Load(series.Path(), "").notes.Empty());
    EXPECT_EQ(Load(series.Path(), "").said, "");
    series.Write("notes.txt", "Q3 review\n--- 1\nGood morning.\n--- 2\nNumbers.\n");
    // A pdfpc file is a PDF's: a series without a deck does not look for one.
    series.Write("Slide.pdfpc", R"({"pages": [{"idx": 0, "note": "not this"}]})");
    const Loaded loaded = Load(series.Path(), "");
    EXPECT_EQ(loaded.notes, NotesOf({{1, "Good morning."}, {2, "Numbers."}}));
    EXPECT_EQ(loaded.said, "");
}

TEST(LoadSlideNotes, UnusableFilesGiveNoNotesAndAreSaidOnce) {
    TempDir series;
    const std::string notes = series.File("notes.txt");
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"binary", [&] { WriteFileBytes(notes, std::string("--- 1\n\0\x01\x02\xFF", 10)); }, "it is not UTF-8 text"},
        {"a folder", [&] { ::mkdir(notes.c_str(), 0700); }, "it is no plain file"},
        {"too large", [&] { WriteFileBytes(notes, "--- 1\n" + std::string(4 * 1024 * 1024, 'x')); },
         "it is larger than 4 MiB"},
        {"a huge slide number",
         [&] { WriteFileBytes(notes, "--- 99999999999\nHuge\n"); },
         "line 1 names no slide from 1 to 9999; its text is left out"},
    };
    for (const auto& c : cases) {
        ::unlink(notes.c_str());
        ::rmdir(notes.c_str());
        c.make();
        const Loaded loaded = Load(series.Path(), "");
        EXPECT_TRUE(loaded.notes.Empty()) << c.what;
        EXPECT_EQ(loaded.said, "kelvane: no speaker notes from " + notes + ": " + c.said + "\n") << c.what;
    }
    ::rmdir(notes.c_str());
    // A notes file of just the largest size is read.
    const std::string largest = "--- 1\n" + std::string(4 * 1024 * 1024 - 6, 'x');
    WriteFileBytes(notes, largest);
    const Loaded loaded = Load(series.Path(), "");
    EXPECT_EQ(loaded.notes.For(1).size(), largest.size() - 6);
    EXPECT_EQ(loaded.said, "");
}

TEST(LoadSlideNotes, APdfsPdfpcFileTakesThePlaceOfItsAnnotationsPageByPage) {
    TempDir cache, talks;
    const std::string deck = talks.File("talk.pdf");
    talks.Write("talk.pdf", "%PDF");  // only its name matters here
    // The notes the rendering took from the annotations.
    cache.Write("notes.txt", FormatNotesText(NotesOf({{1, "Annotation one"}, {2, "Annotation two"}})));
    EXPECT_EQ(Load(cache.Path(), deck).notes, NotesOf({{1, "Annotation one"}, {2, "Annotation two"}}));

    talks.Write("talk.pdfpc", R"({"pdfpcFormat": 2, "pages": [
        {"idx": 1, "label": "2", "overlay": 0, "note": "Grüße – 日本語 ✓"},
        {"idx": 2, "label": "3", "overlay": 0, "note": "Only in pdfpc"},
        {"idx": 0, "label": "1", "overlay": 0}]})");
    Loaded loaded = Load(cache.Path(), deck);
    EXPECT_EQ(loaded.notes, NotesOf({{1, "Annotation one"}, {2, "Grüße – 日本語 ✓"}, {3, "Only in pdfpc"}}));
    EXPECT_EQ(loaded.said, "");

    // A broken pdfpc file leaves the annotations, and is said once.
    talks.Write("talk.pdfpc", R"({"pages": [{"idx": 1, "note": "cut)");
    loaded = Load(cache.Path(), deck);
    EXPECT_EQ(loaded.notes, NotesOf({{1, "Annotation one"}, {2, "Annotation two"}}));
    EXPECT_EQ(Lines(loaded.said), 1);
    EXPECT_EQ(loaded.said.rfind("kelvane: no speaker notes from " + talks.File("talk.pdfpc") + ": it is not JSON (", 0),
              0u)
        << loaded.said;

    // Without annotations, the pdfpc file alone.
    ::unlink(cache.File("notes.txt").c_str());
    talks.Write("talk.pdfpc", R"({"pages": [{"idx": 0, "note": "From pdfpc"}]})");
    EXPECT_EQ(Load(cache.Path(), deck).notes, NotesOf({{1, "From pdfpc"}}));
}

TEST(LoadSlideNotes, AnOfficeDeckHasTheNotesItsRenderingKept) {
    TempDir cache, talks;
    talks.Write("talk.odp", "deck");
    talks.Write("talk.pdfpc", R"({"pages": [{"idx": 0, "note": "a PDF's, not this deck's"}]})");
    cache.Write("notes.txt", "--- 1\nFrom the notes page\n");
    const Loaded loaded = Load(cache.Path(), talks.File("talk.odp"));
    EXPECT_EQ(loaded.notes, NotesOf({{1, "From the notes page"}}));
    EXPECT_EQ(loaded.said, "");
}

}  // namespace
