#pragma once
// A picture's size in pixels and the one rule for fitting a picture into a
// box, shared by decks, screen capture and the live viewer.

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The largest size with the picture's aspect ratio that fits the box, never
// larger than the picture itself; at least 1x1 for a non-empty picture.
PictureSize FitInBox(PictureSize picture, PictureSize box);
