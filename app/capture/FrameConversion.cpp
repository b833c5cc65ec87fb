#include "FrameConversion.h"

#include <bit>
#include <cstring>

namespace {

// Where red, green and blue sit within one pixel of each layout.
struct Layout {
    int bytes, r, g, b;
};

Layout LayoutOf(FrameFormat format) {
    switch (format) {
    case FrameFormat::BGRx: case FrameFormat::BGRA: return {4, 2, 1, 0};
    case FrameFormat::RGBx: case FrameFormat::RGBA: return {4, 0, 1, 2};
    case FrameFormat::xRGB: case FrameFormat::ARGB: return {4, 1, 2, 3};
    case FrameFormat::xBGR: case FrameFormat::ABGR: return {4, 3, 2, 1};
    case FrameFormat::RGB: return {3, 0, 1, 2};
    case FrameFormat::BGR: return {3, 2, 1, 0};
    }
    return {4, 2, 1, 0};
}

bool FitsIn(size_t size, int width, int height, int stride, int bytes) {
    if (width <= 0 || height <= 0 || stride <= 0) return false;
    const uint64_t row = uint64_t(width) * uint64_t(bytes);
    if (row > uint64_t(stride)) return false;
    return uint64_t(stride) * uint64_t(height - 1) + row <= size;
}

}  // namespace

int FrameBytesPerPixel(FrameFormat format) { return LayoutOf(format).bytes; }

QImage ConvertFrame(const uint8_t* data, size_t size, int width, int height, int stride, FrameFormat format) {
    const Layout at = LayoutOf(format);
    if (!data || !FitsIn(size, width, height, stride, at.bytes)) return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = data + size_t(stride) * size_t(y);
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (format == FrameFormat::BGRx || format == FrameFormat::BGRA) {
            // Qt's own layout on little-endian machines, which every
            // compositor's default format is: a copy, with the padding byte
            // made opaque so comparisons of pictures see only colours.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, in, size_t(width) * 4);
                for (int x = 0; x < width; ++x) out[x] |= 0xff000000u;
                continue;
            }
        }
        for (int x = 0; x < width; ++x, in += at.bytes)
            out[x] = 0xff000000u | uint32_t(in[at.r]) << 16 | uint32_t(in[at.g]) << 8 | in[at.b];
    }
    return image;
}
