#pragma once
// A PDF document's pages as JPEG slides, drawn by poppler with anti-aliased
// text and graphics. poppler's document objects are not shared between
// threads: an object is made, used and freed by one thread.
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "PictureSize.h"

// The largest size of a page of `widthPt` x `heightPt` points that fits the
// box with its aspect ratio kept; pages are drawn afresh at any size, so
// small pages are enlarged. At least 1x1; empty for an empty page or box.
PictureSize FitPageInBox(double widthPt, double heightPt, PictureSize box);

// A word on a page and its box, in points from the page's top left corner
// (the page's own rotation not applied).
struct PageWord {
    std::string text;  // UTF-8
    double x = 0, y = 0, width = 0, height = 0;
    bool spaceAfter = false;  // a space follows it on its line
};

// The words of a page in reading order and the page's size in points, as
// the words' boxes measure it.
struct PageWords {
    double width = 0, height = 0;
    std::vector<PageWord> words;
};

class PdfRenderer {
public:
    // Opens the document. Raises Exception naming `shownName` (`path` when
    // empty: a converted deck is named as the presenter chose it) when it is
    // no PDF or a damaged one, when it needs a password, or when it has no pages.
    explicit PdfRenderer(const std::string& path, const std::string& shownName = {});
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer&) = delete;
    PdfRenderer& operator=(const PdfRenderer&) = delete;

    int PageCount() const;
    // The size page `index` (from 0) gets in the box, its rotation applied.
    PictureSize PageSize(int index, PictureSize box) const;
    // Page `index` drawn at PageSize(index, box) on white, as a JPEG stream
    // from our own encoder at `quality`. Colour keeps the resolution the
    // live viewer's rendition keeps (full: coloured text stays crisp).
    std::string RenderJpeg(int index, PictureSize box, int quality) const;
    // Page `index` drawn at PageSize(index, box) on white (RGB888), for
    // showing at a screen's own pixel size. Raises as RenderJpeg does.
    QImage RenderImage(int index, PictureSize box) const;
    // The words on page `index`; none for a page that cannot be read.
    PageWords Words(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string name_;
};
