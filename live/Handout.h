#pragma once
// The audience's handout: a PDF with one page per picture, each page the
// picture's JPEG stream as it is (no re-encoding), sized to its aspect ratio.
#include <memory>
#include <string>
#include <vector>

// The width of every page in points (13.33 inches, a wide slide's); the
// height follows the picture's aspect ratio.
inline constexpr double kHandoutPageWidth = 960.0;

// The PDF of `pictures`, in order. Raises EJPEG ("JPEG error #%d") for a
// picture whose header cannot be read.
std::string HandoutPdf(const std::vector<std::shared_ptr<const std::string>>& pictures);
