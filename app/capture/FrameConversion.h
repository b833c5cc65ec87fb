#pragma once
// Screen frames as a screen-sharing stream delivers them, turned into the
// picture a capture stores.
#include <QImage>
#include <cstddef>
#include <cstdint>

// Pixel layouts named by their bytes in memory, first byte first ("x" is
// padding). Screens are opaque: an alpha byte is ignored like padding.
enum class FrameFormat { BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, RGB, BGR };

// Bytes per pixel of a layout: 3 or 4.
int FrameBytesPerPixel(FrameFormat format);

// A frame of `width` x `height` pixels, rows `stride` bytes apart, in
// `size` bytes at `data`, as an opaque Format_RGB32 picture of the same
// size. A frame whose rows do not fit in `size` or in `stride`, or that has
// no pixels, gives a null picture.
QImage ConvertFrame(const uint8_t* data, size_t size, int width, int height, int stride, FrameFormat format);
