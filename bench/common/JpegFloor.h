#pragma once
// The least work libjpeg alone needs for a publish: a full-size decode into
// a scratch row (grayscale files quantised as publishing does) and an encode
// of a ready picture. Benchmarks compare our code with it.
#include <string>

#include "Graphics.h"

void FloorDecode(const std::string& jpegBytes);
// Encodes in memory with jpeg_set_defaults and jpeg_set_quality(q, TRUE);
// returns the stream's size.
size_t FloorEncode(const TBitmap& picture, int quality);
