// Feeds arbitrary bytes to the live viewer's rendition as a slide's JPEG
// stream, from memory and from a file in a temporary folder. The last two
// bytes choose the box (1 to 256 pixels a side; libjpeg ignores what
// follows the end of a picture, so a seed stays a valid JPEG file). A
// rendition must be a whole RGB JPEG of the largest size with the slide's
// aspect ratio that fits the box, never enlarged, the same from a file as
// from memory; a stream that cannot be read gives the program's own error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "Exceptions.h"
#include "Files.h"
#include "JpegShim.h"
#include "LiveRendition.h"

namespace {

// The temporary folder goes when the process ends, so test runs leave none.
std::string g_temporary;
void RemoveTemporary() {
    std::error_code ignored;
    std::filesystem::remove_all(g_temporary, ignored);
}

// Slides claiming more pixels than this are skipped: decoding one takes
// long, which would only slow the search down. The decode limit of larger
// ones has unit tests.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 22;

std::string g_file;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Counts the rows a whole decode gives and the samples per pixel.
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

// The rendition's size against the slide's and the box's, without the
// fitting rule's own code: within the box, never larger than the slide,
// touching the box unless it is the slide's own size, and the aspect ratio
// kept to within a pixel either way.
void CheckFit(const JpegHeaderInfo& slide, PictureSize box, const JpegHeaderInfo& out) {
    if (out.width < 1 || out.height < 1) Fail("an empty rendition");
    if (out.width > box.width || out.height > box.height) Fail("a rendition larger than its box");
    if (out.width > slide.width || out.height > slide.height) Fail("a rendition larger than its slide");
    const bool own = out.width == slide.width && out.height == slide.height;
    if (!own && out.width != box.width && out.height != box.height) Fail("a rendition smaller than it could be");
    const int64_t skew = int64_t{out.width} * slide.height - int64_t{out.height} * slide.width;
    if (std::abs(skew) > int64_t{slide.width} + slide.height) Fail("a rendition of another aspect ratio");
    const PictureSize fit = FitInBox({slide.width, slide.height}, box);
    if (fit.width != out.width || fit.height != out.height) Fail("a rendition of another size than FitInBox gives");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/kelvane-rendition-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_temporary = root;
    std::atexit(RemoveTemporary);
    g_file = std::string(root) + "/Slide1.jpg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    JpegHeaderInfo slide;
    const bool readable = JpegReadHeaderInfo(data, size, &slide) == 0;
    if (readable && int64_t{slide.width} * slide.height > kFuzzMaxPixels) return 0;
    const PictureSize box{1 + data[size - 1], 1 + data[size - 2]};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string fromMemory, fromFile;
    bool memoryFailed = false, fileFailed = false;
    try {
        fromMemory = RenditionOfJpegBytes(bytes, box);
    } catch (const Exception& e) {
        if (std::string_view(e.what()).empty()) Fail("an error without a message");
        memoryFailed = true;
    }
    WriteFileAtomic(g_file, bytes);
    try {
        fromFile = RenditionOfJpegFile(g_file, box);
    } catch (const Exception&) {
        fileFailed = true;
    }
    if (memoryFailed != fileFailed || fromMemory != fromFile) Fail("a file's rendition differs from its bytes'");
    if (memoryFailed) return 0;
    if (!readable) Fail("a rendition of a stream whose header cannot be read");

    JpegHeaderInfo out;
    const auto* outBytes = reinterpret_cast<const uint8_t*>(fromMemory.data());
    if (JpegReadHeaderInfo(outBytes, fromMemory.size(), &out) != 0) Fail("a rendition that is no JPEG");
    if (out.grayscale) Fail("a grey rendition (renditions are RGB)");
    if (out.progressive) Fail("a progressive rendition");
    CheckFit(slide, box, out);
    RowCounter rows;
    if (JpegDecodeRows(outBytes, fromMemory.size(), {}, rows) != 0) Fail("a rendition that does not decode");
    if (rows.rows != out.height || rows.components != 3) Fail("a rendition's rows are not its height of RGB");
    return 0;
}
