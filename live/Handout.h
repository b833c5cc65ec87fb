#pragma once
// The audience's handout: a PDF with one page per picture, each page the
// picture's JPEG stream as it is (no re-encoding), sized to its aspect ratio.
// The text on a picture lies over it invisibly, word by word where it was
// read, so a PDF reader finds, selects and copies it; its links are links.
// The presenter's ink is drawn over the picture as vector strokes.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Ink.h"
#include "SlideText.h"

// The width of every page in points (13.33 inches, a wide slide's); the
// height follows the picture's aspect ratio.
inline constexpr double kHandoutPageWidth = 960.0;

// The PDF of `pictures`, in order. Raises EJPEG ("JPEG error #%d") for a
// picture whose header cannot be read.
std::string HandoutPdf(const std::vector<std::shared_ptr<const std::string>>& pictures);

struct HandoutPage {
    std::shared_ptr<const std::string> picture;
    SlideText text;  // may be empty
    std::vector<InkStroke> ink;
};
std::string HandoutPdf(const std::vector<HandoutPage>& pages);

// A page whose picture is in memory (`picture`) or in a file (`file`, read
// only when its page is written), so a long talk's handout never holds more
// than one picture read from disk at a time.
struct HandoutSource {
    std::shared_ptr<const std::string> picture;
    std::string file;
    SlideText text;
    std::vector<InkStroke> ink;
};
// Writes the PDF of `pages` to `path`, replacing it whole (a temporary file
// beside it, then a rename). `cancel` is looked at between pages. Raises
// EJPEG for a picture whose header cannot be read, and Exception for a
// file that cannot be read or written.
void WriteHandoutPdf(const std::vector<HandoutSource>& pages, const std::string& path,
                     const std::atomic<bool>& cancel);
