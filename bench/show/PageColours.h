#pragma once
// The benchmark deck's pages are told apart by the colour of their middle:
// page n has its own colour, read back from a screen pixel with some
// tolerance (PDF colours pass through floating point and the renderer).
#include <cstdlib>

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline constexpr int kColourStep = 12;
inline constexpr int kColourBase = 24;

// Four bits of the page number in each channel: 4,095 pages.
inline Rgb PageColour(int n) {
    return {kColourBase + kColourStep * (n & 15), kColourBase + kColourStep * ((n >> 4) & 15),
            kColourBase + kColourStep * ((n >> 8) & 15)};
}

// The page whose colour `c` is, or 0 for none (black, white, a picture in between).
inline int PageOfColour(Rgb c) {
    auto nibble = [](int v) {
        const int k = (v - kColourBase + kColourStep / 2) / kColourStep;
        if (v < kColourBase - 4 || k > 15 || std::abs(kColourBase + kColourStep * k - v) > 4) return -1;
        return k;
    };
    const int r = nibble(c.r), g = nibble(c.g), b = nibble(c.b);
    if (r < 0 || g < 0 || b < 0) return 0;
    return r | (g << 4) | (b << 8);
}
