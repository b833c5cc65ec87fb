// Feeds arbitrary bytes to the speaker notes readers: as notes.txt text, as
// a pdfpc file's JSON, as a note to tidy, and as those files beside a
// series or deck in a temporary folder. The first byte picks the reader;
// the rest is its input. Each reading is checked against the format's
// rules (slides in range, no blank lines at a note's ends, CRLF read as
// LF, text that is no UTF-8 giving nothing), against notes written out
// again (what the program writes into a deck's notes.txt reads back the
// same) and against the same bytes read from files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "SlideNotes.h"

namespace {

// The temporary folder goes when the process ends, so test runs leave none.
std::string g_temporary;
void RemoveTemporary() {
    std::error_code ignored;
    std::filesystem::remove_all(g_temporary, ignored);
}

std::string g_folder;  // ends in "/"

[[noreturn]] void Fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\n", what, input.size(),
                 static_cast<int>(std::min<size_t>(input.size(), 400)), input.data());
    std::abort();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// What every set of notes keeps to: slides in range, each with text that
// neither starts nor ends with a blank line.
void CheckShape(const SlideNotes& notes, std::string_view input) {
    for (const auto& [n, text] : notes.All()) {
        if (n < 1 || n > kMaxNotesSlide) Fail("notes of a slide out of range", input);
        if (text.empty()) Fail("an empty note kept", input);
        const size_t firstEnd = text.find('\n');
        const size_t lastStart = text.rfind('\n');
        if (IsBlank(std::string_view(text).substr(0, firstEnd)) ||
            IsBlank(std::string_view(text).substr(lastStart == std::string::npos ? 0 : lastStart + 1)))
            Fail("a note that starts or ends with a blank line", input);
    }
}

// The notes tidied as a deck's are before the program writes them out.
SlideNotes Tidied(const SlideNotes& notes) {
    SlideNotes tidy;
    for (const auto& [n, text] : notes.All()) tidy.Set(n, TidyNoteText(text));
    return tidy;
}

// A deck's notes.txt is written by FormatNotesText from tidied notes and
// read back by ParseNotesText: nothing may be lost on the way.
void CheckWrittenBack(const SlideNotes& tidy, std::string_view input) {
    std::string problem;
    const SlideNotes again = ParseNotesText(FormatNotesText(tidy), problem);
    if (!problem.empty()) Fail(("notes written out read back with a problem: " + problem).c_str(), input);
    if (!(again == tidy)) Fail("notes written out read back otherwise", input);
}

void CheckNotesText(std::string_view text) {
    std::string problem;
    const SlideNotes notes = ParseNotesText(text, problem);
    CheckShape(notes, text);
    if (text.find('\0') != std::string_view::npos && (!notes.Empty() || problem.empty()))
        Fail("text with a NUL byte gave notes", text);
    // CRLF line ends read as LF ones.
    if (text.find('\r') == std::string_view::npos) {
        std::string crlf;
        for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::string crlfProblem;
        if (!(ParseNotesText(crlf, crlfProblem) == notes) || crlfProblem != problem)
            Fail("CRLF line ends read otherwise than LF ones", text);
    }
    // A byte order mark at the start is skipped.
    if (!text.starts_with("\xEF\xBB\xBF")) {
        std::string marked = "\xEF\xBB\xBF" + std::string(text), markedProblem;
        if (!(ParseNotesText(marked, markedProblem) == notes)) Fail("a byte order mark changed the notes", text);
    }
    CheckWrittenBack(Tidied(notes), text);
}

void CheckPdfpc(std::string_view json) {
    std::string problem;
    const SlideNotes notes = ParsePdfpcNotes(json, problem);
    CheckShape(notes, json);
    if (!problem.empty() && !notes.Empty()) Fail("an unusable pdfpc file gave notes", json);
    for (const auto& [n, text] : notes.All())
        if (text.find('\r') != std::string::npos) Fail("a pdfpc note kept a carriage return", json);
    CheckWrittenBack(notes, json);
}

void CheckTidy(std::string_view text) {
    const std::string tidy = TidyNoteText(text);
    if (tidy.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
        Fail("a tidied note kept a carriage return or a NUL", text);
    if (TidyNoteText(tidy) != tidy) Fail("tidying a tidied note changed it", text);
    if (!tidy.empty() && (IsBlank(tidy.substr(0, tidy.find('\n'))) || IsBlank(tidy.substr(tidy.rfind('\n') + 1))))
        Fail("a tidied note starts or ends with a blank line", text);
    // Only line ends, NUL characters and blank lines at the ends go: the
    // rest is kept in order.
    std::string kept;
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '\0') kept += c;
    std::string tidyKept;
    for (const char c : tidy)
        if (c != '\n' && c != ' ' && c != '\t') tidyKept += c;
    if (kept != tidyKept) Fail("tidying lost or changed text", text);
}

// The same bytes as files: notes.txt beside a JPEG series, and a pdfpc
// file beside a PDF deck whose notes.txt (from its annotations) says
// something else for slides 1 and 2.
void CheckFiles(std::string_view bytes, bool asPdfpc) {
    const std::string notesFile = g_folder + kNotesFileName;
    const std::string deck = g_folder + "talk.pdf";
    std::string problem;
    SlideNotes expected;
    if (asPdfpc) {
        constexpr std::string_view kAnnotations = "--- 1\nfrom the annotations\n--- 2\nmore\n";
        WriteFile(notesFile, kAnnotations);
        WriteFile(PdfpcFileOf(deck), bytes);
        expected = ParseNotesText(kAnnotations, problem);
        const SlideNotes pdfpc = ParsePdfpcNotes(bytes, problem);
        for (const auto& [n, text] : pdfpc.All()) expected.Set(n, text);
    } else {
        ::unlink(PdfpcFileOf(deck).c_str());
        WriteFile(notesFile, bytes);
        expected = ParseNotesText(bytes, problem);
    }
    if (!(LoadSlideNotes(g_folder, asPdfpc ? deck : std::string()) == expected))
        Fail("notes read from files differ from the same bytes read", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/kelvane-notes-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_temporary = root;
    std::atexit(RemoveTemporary);
    g_folder = std::string(root) + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: CheckNotesText(input); break;
    case 1: CheckPdfpc(input); break;
    case 2: CheckTidy(input); break;
    case 3: CheckFiles(input, false); break;
    case 4: CheckFiles(input, true); break;
    }
    return 0;
}
