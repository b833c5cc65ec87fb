#pragma once
// Limits and settings of pictures, kept free of Qt so that code which only
// streams JPEG data can use them without pulling Qt in.
#include <cstdint>

// A bitmap larger than this is refused rather than attempted (768 MB of pixels).
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;

// Most colours of the 8-bit picture a grayscale file is quantised into.
inline constexpr int kJpegGrayscaleColors = 236;
inline constexpr int kJpegDefaultQuality = 90;
// Larger pictures are refused with libjpeg's "image too big" code; their
// decoding would take minutes and a progressive one gigabytes.
inline constexpr int64_t kJpegMaxPixels = int64_t{1} << 28;
