// Feeds arbitrary bytes to the PDF renderer as a deck: the bytes are
// written to a file in a temporary folder, opened through poppler, and the
// first pages are measured, drawn as JPEG and as an image, and their words
// read. The box is small and chosen by the input's length (a PDF is read
// from its end, so no trailing byte can be spared for it). A document that
// cannot be opened, and a page that cannot be drawn, give the program's own
// error; a page drawn is exactly the size PageSize gave, which fills the
// box in one direction, and a JPEG that decodes whole.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Exceptions.h"
#include "JpegShim.h"
#include "PdfRenderer.h"

namespace {

// The temporary folder goes when the process ends, so test runs leave none.
std::string g_temporary;
void RemoveTemporary() {
    std::error_code ignored;
    std::filesystem::remove_all(g_temporary, ignored);
}

// Pages drawn of each document.
constexpr int kPagesDrawn = 2;
constexpr PictureSize kBoxes[] = {{64, 48}, {48, 64}, {120, 20}, {1, 1}, {33, 97}};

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

class RowCounter : public JpegRowSink {
public:
    int NextRow() noexcept override { return rows; }
    void Row(const uint8_t*, int count, uint8_t* const*) noexcept override {
        components = count;
        ++rows;
    }
    int rows = 0;
    int components = 0;
};

void CheckPage(const PdfRenderer& deck, int page, PictureSize box) {
    const PictureSize size = deck.PageSize(page, box);
    if (size.width == 0 && size.height == 0) {
        // An empty page cannot be drawn; that is an error, not a crash.
        try {
            deck.RenderJpeg(page, box, 80);
        } catch (const Exception&) {
            return;
        }
        Fail("an empty page was drawn", page);
    }
    if (size.width < 1 || size.height < 1 || size.width > box.width || size.height > box.height)
        Fail("a page size outside its box", page);
    if (size.width != box.width && size.height != box.height) Fail("a page that does not fill its box", page);

    std::string jpeg;
    try {
        jpeg = deck.RenderJpeg(page, box, 80);
    } catch (const Exception&) {
        return;  // poppler could not draw it: the presenter is told
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
    JpegHeaderInfo info;
    if (JpegReadHeaderInfo(bytes, jpeg.size(), &info) != 0) Fail("a drawn page is no JPEG", page);
    if (info.width != size.width || info.height != size.height) Fail("a drawn page is not of its PageSize", page);
    RowCounter rows;
    if (JpegDecodeRows(bytes, jpeg.size(), {}, rows) != 0 || rows.rows != size.height || rows.components != 3)
        Fail("a drawn page does not decode whole", page);

    const QImage image = deck.RenderImage(page, box);
    if (image.width() != size.width || image.height() != size.height || image.format() != QImage::Format_RGB888)
        Fail("a page's image is not of its PageSize", page);

    const PageWords words = deck.Words(page);
    if (!std::isfinite(words.width) || !std::isfinite(words.height) || words.width < 0 || words.height < 0)
        Fail("a page of no size holds words", page);
    for (const PageWord& word : words.words)
        if (!std::isfinite(word.x) || !std::isfinite(word.y) || !std::isfinite(word.width) || !std::isfinite(word.height))
            Fail("a word at no place", page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/kelvane-pdf-page-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_temporary = root;
    std::atexit(RemoveTemporary);
    g_file = std::string(root) + "/deck.pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteFile(g_file, data, size);
    const PictureSize box = kBoxes[size % std::size(kBoxes)];
    std::unique_ptr<PdfRenderer> deck;
    try {
        deck = std::make_unique<PdfRenderer>(g_file, "deck.pdf");
    } catch (const Exception& e) {
        if (std::string(e.what()).find("deck.pdf") == std::string::npos) Fail("an error that names no deck", -1);
        return 0;
    }
    const int pages = deck->PageCount();
    if (pages < 1) Fail("a deck without pages opened", pages);
    for (int page = 0; page < std::min(pages, kPagesDrawn); ++page) CheckPage(*deck, page, box);
    return 0;
}
