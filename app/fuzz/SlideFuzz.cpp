// Feeds arbitrary bytes to the slide publishing step as a slide file: the
// bytes are written to Slide1.jpg in a temporary folder and ScaleJpegFile
// decodes, stretches and encodes them into slide.jpg. The last two bytes
// choose the picture area (libjpeg ignores what follows the end of a
// picture, so a seed stays a valid JPEG file). A publish must either write
// a JPEG of exactly the area's size or fail with the program's own error
// and leave the previous slide.jpg as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Exceptions.h"
#include "Files.h"
#include "JpegShim.h"
#include "Publish.h"

namespace {

// Slides claiming more pixels than this are skipped: decoding one takes
// seconds, which would only slow the search down. Larger ones are refused
// by the decode limit, which the unit tests cover.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 22;
constexpr std::string_view kPrevious = "previous slide.jpg";

std::string g_source, g_dest;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/kelvane-slide-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_source = std::string(root) + "/Slide1.jpg";
    g_dest = std::string(root) + "/slide.jpg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    JpegHeaderInfo info;
    if (JpegReadHeaderInfo(data, size, &info) == 0 && int64_t{info.width} * info.height > kFuzzMaxPixels) return 0;
    // Areas from 0 (an empty file) to 128 pixels a side.
    const int width = data[size - 1] % 129;
    const int height = data[size - 2] % 129;
    WriteFileAtomic(g_source, std::string_view(reinterpret_cast<const char*>(data), size));
    WriteFileAtomic(g_dest, kPrevious);
    try {
        ScaleJpegFile(g_source, g_dest, height, width);
    } catch (const Exception&) {
        if (ReadWholeFile(g_dest) != kPrevious) Fail("a failed publish changed slide.jpg");
        return 0;
    }
    const std::string out = ReadWholeFile(g_dest);
    if (width == 0 || height == 0) {
        if (!out.empty()) Fail("an empty picture area gave a non-empty slide.jpg");
        return 0;
    }
    JpegHeaderInfo written;
    if (JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &written) != 0)
        Fail("slide.jpg is not a JPEG file");
    if (written.width != width || written.height != height) Fail("slide.jpg does not fit the picture area");
    return 0;
}
