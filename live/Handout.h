#pragma once
// The audience's handout: a PDF with one page per picture, each page the
// picture's JPEG stream as it is (no re-encoding), sized to its aspect ratio.
// The text on a picture lies over it invisibly, word by word where it was
// read, so a PDF reader finds, selects and copies it; its links are links.
#include <memory>
#include <string>
#include <vector>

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
};
std::string HandoutPdf(const std::vector<HandoutPage>& pages);
