#pragma once
// The live viewer's own rendition of the picture on show: scaled to fit a
// box with its aspect ratio kept, never enlarged, at a quality that keeps
// slide text crisp.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "PictureSize.h"

// The box when the settings name none, and the settings keys that change it.
inline constexpr PictureSize kDefaultLiveBox{1920, 1080};
inline constexpr const char* kLiveWidthKey = "LiveWidth";
inline constexpr const char* kLiveHeightKey = "LiveHeight";
// The sizes those keys may name, from a thumbnail to an 8K screen; a typo
// beyond them would have every page drawn at gigabytes.
inline constexpr PictureSize kMinLiveBox{16, 16};
inline constexpr PictureSize kMaxLiveBox{7680, 4320};

// Chosen by measurement (bench/README.md, "Live viewer"): the size of a
// slide against how clearly its smallest text survives.
inline constexpr int kLiveQuality = 85;
inline constexpr bool kLiveFullChroma = true;

// A JPEG file's rendition. Raises "Cannot open file %s" or "JPEG error #%d".
std::string RenditionOfJpegFile(const std::string& path, PictureSize box);
std::string RenditionOfJpegBytes(std::string_view jpeg, PictureSize box);

// The rendition of RGB pixels already at their final size (the caller
// scales): `row(y)` gives row y as width * 3 bytes.
std::string RenditionOfRgb(int width, int height, const std::function<const uint8_t*(int)>& row);
// The same for RGB pixels of any size: reduced by the tent filter to fit
// `box` when larger (as JPEG files are), never enlarged.
std::string RenditionOfRgb(int width, int height, const std::function<const uint8_t*(int)>& row, PictureSize box);
