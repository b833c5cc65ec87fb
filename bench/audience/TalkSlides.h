#pragma once
// Slides that look like a real talk's, painted with Qt at 1920x1080: text
// of several sizes (the smallest 16 px), a code block, charts, a table, a
// diagram and photograph-like areas. Slide n uses layout n % kTalkLayouts
// with its own data, so every slide of a long talk is a different picture.
// Painting text needs a QGuiApplication (QT_QPA_PLATFORM=offscreen will do).
#include <QImage>
#include <string>

inline constexpr int kTalkLayouts = 10;
inline constexpr int kSlideWidth = 1920;
inline constexpr int kSlideHeight = 1080;
// The smallest text on the slides, in pixels: the references and the chart
// ticks. Legibility is judged on it.
inline constexpr int kSmallestTextPx = 16;

// Slide `number` (from 0) of a talk of `count` slides.
QImage PaintTalkSlide(int number, int count);

// The sensor noise that makes a full-frame photograph heavy: its live
// version is 0.75-1 MB, so 500 of them exceed the history's memory budget.
inline constexpr int kHeavyPhotoNoise = 18;

// A photograph-like picture: soft shading, hills, detail and sensor-like
// noise of amplitude `noise`, different for each `seed`.
QImage PaintPhoto(int seed, int width, int height, int noise);

// The picture as the presenter publishes it to viewers: its own live
// rendition (quality 85, full colour), at the picture's own size.
std::string LiveJpeg(const QImage& image);
