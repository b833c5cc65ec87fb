// Feeds arbitrary bytes to the PDF text reader as a deck: the bytes are
// written to a file in a temporary folder, opened through poppler, and the
// words and links of its first pages are read. What a page gives must be
// something the live page and the handout can carry: words with text and
// finite boxes, links inside the page, and JSON (SlideTextJson) that reads
// back as the same text, unsafe links left out. A page read again, from the
// document opened anew, is the same.
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "PdfText.h"
#include "SlideText.h"

namespace {

// The temporary folder goes when the process ends, so test runs leave none.
std::string g_temporary;
void RemoveTemporary() {
    std::error_code ignored;
    std::filesystem::remove_all(g_temporary, ignored);
}

// Pages read of each document: enough to reach a second page's own
// resources without spending the run on long documents.
constexpr int kPagesRead = 3;
// SlideTextJson writes four decimals.
constexpr double kJsonSlack = 0.00005 + 1e-9;

std::string g_file;

[[noreturn]] void Fail(const char* what, int page) {
    std::fprintf(stderr, "%s (page %d)\n", what, page);
    std::abort();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
}

bool Finite(const TextBox& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
}

bool Near(const TextBox& a, const TextBox& b) {
    return std::abs(a.x - b.x) <= kJsonSlack && std::abs(a.y - b.y) <= kJsonSlack &&
           std::abs(a.width - b.width) <= kJsonSlack && std::abs(a.height - b.height) <= kJsonSlack;
}

void CheckPage(const SlideText& text, int page) {
    for (const SlideLine& line : text.lines) {
        if (line.indent < 0) Fail("a negative indent", page);
        for (const SlideWord& word : line.words) {
            if (word.text.empty()) Fail("an empty word", page);
            if (!Finite(word.box) || word.box.width < 0 || word.box.height < 0) Fail("a word's box is no box", page);
        }
    }
    for (const SlideLink& link : text.links) {
        const TextBox& b = link.box;
        if (!Finite(b) || b.x < 0 || b.y < 0 || b.width < 0 || b.height < 0 || b.x + b.width > 1 + 1e-9 ||
            b.y + b.height > 1 + 1e-9)
            Fail("a link's box outside the page", page);
    }

    // What the page and the handout read: the same words and safe links.
    const std::optional<SlideText> read = ParseSlideTextJson(SlideTextJson(text, page + 1));
    if (!read) Fail("the page's text JSON does not read back", page);
    if (read->lines.size() != text.lines.size()) Fail("lines lost in JSON", page);
    for (size_t l = 0; l < text.lines.size(); ++l) {
        const SlideLine &a = text.lines[l], &b = read->lines[l];
        if (a.indent != b.indent || a.paragraphEnd != b.paragraphEnd || a.words.size() != b.words.size())
            Fail("a line changed in JSON", page);
        for (size_t w = 0; w < a.words.size(); ++w)
            if (a.words[w].text != b.words[w].text || !Near(a.words[w].box, b.words[w].box))
                Fail("a word changed in JSON", page);
    }
    size_t safe = 0;
    for (const SlideLink& link : text.links) {
        if (!IsSafeLinkUri(link.uri)) continue;
        if (safe >= read->links.size() || read->links[safe].uri != link.uri || !Near(read->links[safe].box, link.box))
            Fail("a safe link changed in JSON", page);
        ++safe;
    }
    if (safe != read->links.size()) Fail("an unsafe link reached the JSON", page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // poppler tells every damage it meets through Qt's debug messages; a
    // fuzzer meets damage thousands of times a second.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    char root[] = "/tmp/kelvane-pdf-text-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_temporary = root;
    std::atexit(RemoveTemporary);
    g_file = std::string(root) + "/deck.pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteFile(g_file, data, size);
    const PdfText document(g_file);
    const int pages = document.Pages();
    if (pages < 0 || (!document.Ok() && pages != 0)) Fail("a page count without a document", pages);
    if (!document.Page(-1).Empty() || !document.Page(pages).Empty()) Fail("text of a page that is not there", pages);
    for (int page = 0; page < std::min(pages, kPagesRead); ++page) {
        const SlideText text = document.Page(page);
        CheckPage(text, page);
        if (page == 0 && !(PdfPageText(g_file, page) == text)) Fail("a page read anew differs", page);
    }
    return 0;
}
