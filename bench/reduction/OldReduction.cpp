#include "OldReduction.h"

#include <cstdlib>
#include <vector>

#include "JpegShim.h"

namespace {

// Averages decoded rows into target rows as they arrive (the old
// AreaAverager); grey rows count as grey RGB.
struct Averager : JpegRowSink, JpegRowSource {
    int sw, sh, tw, th;
    uint32_t* sums;
    const int* firstColumn;
    uint8_t* target;
    int next = 0;        // next source row
    int y = 0;           // target row being summed
    int rowsInTarget = 0;

    int FirstSourceRow(int row) const { return static_cast<int>(int64_t{row} * sh / th); }

    int NextRow() noexcept override { return y < th ? next : sh; }
    void Row(const uint8_t* samples, int components, uint8_t* const*) noexcept override {
        // Grey rows (one sample) count as grey RGB.
        for (int x = 0; x < tw; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            for (int sx = firstColumn[x]; sx < firstColumn[x + 1]; ++sx) {
                if (components == 3) {
                    r += samples[3 * sx];
                    g += samples[3 * sx + 1];
                    b += samples[3 * sx + 2];
                } else {
                    r += samples[sx];
                    g += samples[sx];
                    b += samples[sx];
                }
            }
            sums[3 * x] += r;
            sums[3 * x + 1] += g;
            sums[3 * x + 2] += b;
        }
        ++rowsInTarget;
        if (++next < FirstSourceRow(y + 1)) return;
        uint8_t* out = target + static_cast<size_t>(y) * tw * 3;
        for (int x = 0; x < tw; ++x) {
            const uint32_t count = static_cast<uint32_t>(firstColumn[x + 1] - firstColumn[x]) * rowsInTarget;
            for (int c = 0; c < 3; ++c) {
                out[3 * x + c] = static_cast<uint8_t>((sums[3 * x + c] + count / 2) / count);
                sums[3 * x + c] = 0;
            }
        }
        rowsInTarget = 0;
        ++y;
    }
    const uint8_t* Row(int row) noexcept override { return target + static_cast<size_t>(row) * tw * 3; }
};

}  // namespace

std::string OldFitRecode(const std::string& jpeg, PictureSize box, int quality, bool fullChroma) {
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    JpegHeaderInfo info;
    if (JpegReadHeaderInfo(data, jpeg.size(), &info) != 0) return {};
    Averager a{};
    JpegFitSize(info.width, info.height, box.width, box.height, &a.tw, &a.th);
    int n = 1;
    while (n < 8 && ((info.width * n + 7) / 8 < a.tw || (info.height * n + 7) / 8 < a.th)) ++n;
    a.sw = (info.width * n + 7) / 8;
    a.sh = (info.height * n + 7) / 8;
    std::vector<uint32_t> sums(static_cast<size_t>(a.tw) * 3, 0);
    std::vector<int> firstColumn(static_cast<size_t>(a.tw) + 1);
    for (int x = 0; x <= a.tw; ++x) firstColumn[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * a.sw / a.tw);
    std::vector<uint8_t> target(static_cast<size_t>(a.tw) * a.th * 3);
    a.sums = sums.data();
    a.firstColumn = firstColumn.data();
    a.target = target.data();
    JpegDecodeOptions options;
    options.skipUnused = false;
    options.scaleNum = n;
    if (JpegDecodeRows(data, jpeg.size(), options, a) != 0 || a.y != a.th) return {};
    JpegBuffer out;
    if (JpegEncodeRgb(a.tw, a.th, quality, a, &out, fullChroma) != 0) return {};
    std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
    std::free(out.data);
    return bytes;
}
