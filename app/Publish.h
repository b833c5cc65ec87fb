#pragma once
// Publishing a picture as a JPEG file: a slide scaled to the picture area
// (slide.jpg), and a bitmap stored as a capture file.
#include <string>

// Declared only: publishing a slide needs no bitmap, and the one-shot
// publishing command must not pull Qt in through this header.
class TBitmap;

inline constexpr int kSlideQuality = 90;
inline constexpr int kCaptureQuality = 25;

// Reads the JPEG file SourceName, stretches it to Width x Height (nearest
// neighbour, aspect ratio not kept) and replaces DestName atomically with
// the result at quality 90. A zero width or height writes an empty file.
// On failure DestName is left as it was and the error is raised: "Cannot
// open file %s" (source), "JPEG error #%d", or "Cannot create file %s"
// (destination), the last one taking precedence over the others.
void ScaleJpegFile(const std::string& SourceName, const std::string& DestName, int Height, int Width);

// Replaces FileName atomically with `bitmap` encoded at `quality` with the
// same encoder settings as slide.jpg.
void SaveBitmapAsJpeg(const TBitmap& bitmap, int quality, const std::string& FileName);
