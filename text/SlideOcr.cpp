#include "SlideOcr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "JpegShim.h"
#include "TextLayout.h"

namespace {

constexpr const char* kDebianDataFolder = "/usr/share/tesseract-ocr/5/tessdata";
// Words Tesseract is less sure of than this (0..100) are mostly shapes of a
// picture taken for letters.
constexpr float kMinConfidence = 40.0f;
// A picture where more than this fraction of the pixels is dark has light
// text on a dark background; Tesseract reads dark on light best.
constexpr double kDarkShare = 0.5;
// Slides are pictures of about 96 pixels per inch.
constexpr int kPixelsPerInch = 96;
// A line is code when its words start this close to a grid of characters
// (the boxes hold the ink, which starts a little into its character).
constexpr double kMonospaceSlack = 0.25;

struct GreyPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

class GreySink : public JpegRowSink {
public:
    explicit GreySink(GreyPicture& picture) : picture_(picture) {}
    int NextRow() noexcept override { return row_; }
    void Row(const uint8_t* samples, int components, uint8_t* const*) noexcept override {
        uint8_t* out = picture_.pixels.data() + static_cast<size_t>(row_) * picture_.width;
        if (components == 1) {
            std::copy(samples, samples + picture_.width, out);
        } else {
            for (int x = 0; x < picture_.width; ++x, samples += components)
                out[x] = static_cast<uint8_t>((samples[0] * 77 + samples[1] * 150 + samples[2] * 29) >> 8);
        }
        ++row_;
    }

private:
    GreyPicture& picture_;
    int row_ = 0;
};

bool Decode(std::string_view jpeg, GreyPicture& picture) {
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    JpegHeaderInfo info;
    if (JpegReadHeaderInfo(data, jpeg.size(), &info) != 0) return false;
    if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > kMaxOcrPixels) return false;
    picture.width = info.width;
    picture.height = info.height;
    picture.pixels.assign(static_cast<size_t>(info.width) * info.height, 255);
    GreySink sink(picture);
    JpegDecodeOptions options;
    return JpegDecodeRows(data, jpeg.size(), options, sink) == 0;
}

void InvertWhenDark(GreyPicture& picture) {
    const size_t dark = std::count_if(picture.pixels.begin(), picture.pixels.end(), [](uint8_t p) { return p < 128; });
    if (dark <= kDarkShare * static_cast<double>(picture.pixels.size())) return;
    for (uint8_t& p : picture.pixels) p = static_cast<uint8_t>(255 - p);
}

bool Cancelled(void* cancelled, int) { return (*static_cast<const std::function<bool()>*>(cancelled))(); }

// Whether a line's words start on a grid of equal characters: each word
// starts its length and a space after the one before, give or take.
std::optional<bool> LooksMonospace(const LayoutLine& line) {
    if (line.words.size() < 3) return std::nullopt;
    std::vector<LayoutLine> one{line};
    const double pitch = WordPitch(one, 0, 1);
    if (pitch <= 0) return std::nullopt;
    int onGrid = 0;
    for (size_t w = 0; w + 1 < line.words.size(); ++w) {
        // Two spaces or more between words stay on the grid.
        const double chars = (line.words[w + 1].left - line.words[w].left) / pitch;
        const int least = Utf8Length(line.words[w].text) + 1;
        if (chars > least - kMonospaceSlack && std::abs(chars - std::round(chars)) < kMonospaceSlack) ++onGrid;
    }
    return onGrid == static_cast<int>(line.words.size()) - 1;
}

std::string Trimmed(std::string word) {
    while (!word.empty() && std::string_view(".,;:!?)]}>'\"").find(word.back()) != std::string_view::npos) word.pop_back();
    return word;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The address a word names, or nothing.
std::string LinkOf(const std::string& word) {
    const std::string uri = Trimmed(word);
    if (StartsWithNoCase(uri, "http://") || StartsWithNoCase(uri, "https://"))
        return uri.size() > 8 && uri.find('.') != std::string::npos ? uri : std::string();
    if (StartsWithNoCase(uri, "www.") && uri.size() > 6) return "https://" + uri;
    return {};
}

// Tesseract's words in reading order, a new line where it starts one and a
// new block where it starts a block.
std::vector<LayoutLine> ReadLines(tesseract::ResultIterator& it) {
    using tesseract::RIL_BLOCK;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    std::vector<LayoutLine> lines;
    bool newLine = true, newBlock = true;
    do {
        if (it.Empty(RIL_WORD)) continue;
        newBlock = newBlock || it.IsAtBeginningOf(RIL_BLOCK);
        newLine = newLine || it.IsAtBeginningOf(RIL_TEXTLINE);
        const std::unique_ptr<char[]> text(it.GetUTF8Text(RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !*text.get() || it.Confidence(RIL_WORD) < kMinConfidence ||
            !it.BoundingBox(RIL_WORD, &left, &top, &right, &bottom))
            continue;
        if (newLine || lines.empty()) {
            lines.emplace_back();
            LayoutLine& line = lines.back();
            line.blockStart = newBlock;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            float height = 0, descenders = 0, ascenders = 0;
            if (it.Baseline(tesseract::RIL_TEXTLINE, &x0, &y0, &x1, &y1)) {
                it.RowAttributes(&height, &descenders, &ascenders);
                line.baseline = 0.5 * (y0 + y1);
                line.size = height;
            }
        }
        newLine = newBlock = false;
        lines.back().words.push_back(LayoutWord{text.get(), double(left), double(top), double(right), double(bottom)});
    } while (it.Next(RIL_WORD));
    // A block's lines are code when most of its lines that can tell are.
    for (size_t start = 0; start < lines.size();) {
        size_t end = start + 1;
        while (end < lines.size() && !lines[end].blockStart) ++end;
        int code = 0, prose = 0;
        for (size_t i = start; i < end; ++i)
            if (const std::optional<bool> mono = LooksMonospace(lines[i])) ++(*mono ? code : prose);
        for (size_t i = start; i < end; ++i) lines[i].monospace = code > prose;
        start = end;
    }
    return lines;
}

}  // namespace

bool ValidOcrLanguages(std::string_view languages) {
    if (languages.empty() || languages.front() == '+' || languages.back() == '+') return false;
    char previous = 0;
    for (const char c : languages) {
        const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!name && !(c == '+' && previous != '+')) return false;
        previous = c;
    }
    return true;
}

std::string OcrDataFolder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix && *prefix ? prefix : kDebianDataFolder;
}

SlideOcr::SlideOcr(const std::string& languages) {
    if (!ValidOcrLanguages(languages)) {
        problem_ = "No text from pictures: the OCR languages \"" + languages +
                   "\" are not names like eng or eng+deu; correct the OcrLanguages setting";
        return;
    }
    const std::string folder = OcrDataFolder();
    std::string missing;
    for (size_t start = 0; start <= languages.size();) {
        const size_t plus = std::min(languages.find('+', start), languages.size());
        const std::string name = languages.substr(start, plus - start);
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder + "/" + name + ".traineddata", error))
            missing += (missing.empty() ? "" : " ") + name;
        start = plus + 1;
    }
    if (!missing.empty()) {
        std::string packages;
        for (size_t start = 0; start <= missing.size();) {
            const size_t space = std::min(missing.find(' ', start), missing.size());
            packages += (packages.empty() ? "tesseract-ocr-" : " tesseract-ocr-") + missing.substr(start, space - start);
            start = space + 1;
        }
        problem_ = "No text from pictures: Tesseract has no language data for " + missing + " in " + folder +
                   "; install the Debian package " + packages + " or change the OcrLanguages setting";
        return;
    }
    api_ = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's own messages would go to the standard error stream.
    const std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
    if (api_->Init(folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
        0) {
        api_.reset();
        problem_ = "No text from pictures: Tesseract could not load the language data for " + languages + " from " +
                   folder + "; reinstall its tesseract-ocr-* packages or change the OcrLanguages setting";
        return;
    }
    // Slides hold a title, columns and loose captions: automatic layout
    // without the orientation step.
    api_->SetPageSegMode(tesseract::PSM_AUTO);
}

SlideOcr::~SlideOcr() {
    if (api_) api_->End();
}

bool SlideOcr::Ready() const { return api_ != nullptr; }

std::string SlideOcr::Problem() const { return problem_; }

SlideText SlideOcr::Read(std::string_view jpeg, const std::function<bool()>& cancelled) {
    if (!api_) return {};
#ifdef _OPENMP
    // Tesseract's OpenMP loops run on this thread alone, so recognition never
    // takes more than one core.
    omp_set_max_active_levels(0);
#endif
    GreyPicture picture;
    if (!Decode(jpeg, picture)) return {};
    if (cancelled && cancelled()) return {};
    InvertWhenDark(picture);
    api_->SetImage(picture.pixels.data(), picture.width, picture.height, 1, picture.width);
    api_->SetSourceResolution(kPixelsPerInch);
    tesseract::ETEXT_DESC monitor;
    const std::function<bool()> never = [] { return false; };
    monitor.cancel = Cancelled;
    monitor.cancel_this = const_cast<std::function<bool()>*>(cancelled ? &cancelled : &never);
    SlideText text;
    if (api_->Recognize(&monitor) == 0 && !(cancelled && cancelled())) {
        const std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) text = LayOutText(ReadLines(*it), picture.width, picture.height);
    }
    api_->Clear();
    for (const SlideLine& line : text.lines)
        for (const SlideWord& word : line.words)
            if (std::string uri = LinkOf(word.text); !uri.empty()) text.links.push_back(SlideLink{uri, word.box});
    return text;
}
