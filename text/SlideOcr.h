#pragma once
// The text of a picture, read by Tesseract: words with their boxes grouped
// into lines as Tesseract found them, web addresses among them made links.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "SlideText.h"

namespace tesseract {
class TessBaseAPI;
}

// One recogniser with its language data loaded; use it from one thread at a
// time. Recognition runs on the calling thread alone (no OpenMP team).
class SlideOcr {
public:
    // `languages`: Tesseract's names joined by '+', e.g. "eng" or "eng+deu".
    explicit SlideOcr(const std::string& languages);
    ~SlideOcr();
    SlideOcr(const SlideOcr&) = delete;
    SlideOcr& operator=(const SlideOcr&) = delete;

    // The language data is present and loaded.
    bool Ready() const;
    // Why not, in one line that says how to get it; empty when ready.
    std::string Problem() const;

    // The text of a JPEG picture; nothing when `cancelled` returns true (it
    // is asked before recognition and between words), when the picture
    // cannot be decoded or is larger than kMaxOcrPixels.
    SlideText Read(std::string_view jpeg, const std::function<bool()>& cancelled = {});

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::string problem_;
};

// Larger pictures are not read: their grey copy alone would take this many bytes.
inline constexpr long long kMaxOcrPixels = 1LL << 26;

// Whether `languages` is a valid language list: names of letters, digits
// and '_' joined by '+' (it becomes part of a file name).
bool ValidOcrLanguages(std::string_view languages);

// The folder Tesseract's language data is read from: TESSDATA_PREFIX when
// set, Debian's folder otherwise.
std::string OcrDataFolder();
