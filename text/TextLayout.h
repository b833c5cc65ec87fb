#pragma once
// Lines of words as a reader found them (a PDF page's text, a picture's OCR),
// in the page's own units, made into a SlideText: paragraph ends where the
// gap to the next line is clearly larger than a line, indentation of code
// from its offset against the left edge of its block, boxes as fractions.
#include <string>
#include <vector>

#include "SlideText.h"

struct LayoutWord {
    std::string text;  // UTF-8
    double left = 0, top = 0, right = 0, bottom = 0;
    // Where known (>= 0): the middle of its first character. Boxes of ink
    // start where a glyph's ink does; a monospaced glyph's middle is the
    // middle of its cell, so the grid of characters is read from these.
    double firstMiddle = -1;
};

// Where the word's first character cell sits, for the grid of characters.
inline double GridStart(const LayoutWord& w) { return w.firstMiddle >= 0 ? w.firstMiddle : w.left; }

struct LayoutLine {
    std::vector<LayoutWord> words;
    bool blockStart = false;  // starts a block of its own (a column, a frame): never an indent against the one before
    bool monospace = false;   // its characters are all equally wide: code, whose indentation counts
    // When size > 0: the line's baseline and its height from the descenders
    // to the ascenders (a reader of ink knows them better than its boxes).
    double baseline = 0, size = 0;
};

// `width` and `height` are the page's size in the units of the boxes; boxes
// are clipped to the page. Lines without words are left out.
SlideText LayOutText(const std::vector<LayoutLine>& lines, double width, double height);

// The number of characters (code points) of UTF-8 text.
int Utf8Length(const std::string& text);

// The character pitch of monospaced words: the median distance from one
// word's start to the next one's, per character and space between them;
// 0 without two words on a line.
double WordPitch(const std::vector<LayoutLine>& lines, size_t from, size_t to);
// The middle of `values` (0 for none); reorders them.
double Median(std::vector<double>& values);
