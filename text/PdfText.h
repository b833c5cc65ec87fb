#pragma once
// The text of PDF pages as poppler reads it: words in reading order with
// their boxes, grouped into lines, and the page's web links. Boxes are
// fractions of the page as it is shown: its crop box, turned by the page's
// rotation.
#include <memory>
#include <string>

#include "SlideText.h"

// An opened document, so the pages of a deck are read without opening it
// again. Not safe to share between threads; one thread may own it.
class PdfText {
public:
    explicit PdfText(const std::string& path);
    ~PdfText();
    PdfText(const PdfText&) = delete;
    PdfText& operator=(const PdfText&) = delete;

    // Whether the document opened (an encrypted one needs no password).
    bool Ok() const;
    const std::string& Path() const { return path_; }
    int Pages() const;
    // Page `index` from 0; empty for a page that is not there. Links of every
    // kind of address are kept: IsSafeLinkUri decides what a viewer gets.
    SlideText Page(int index) const;

private:
    struct Document;
    std::string path_;
    std::unique_ptr<Document> document_;
};

// One page of a document opened for it.
SlideText PdfPageText(const std::string& path, int index);
