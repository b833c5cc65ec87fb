#include "SlideOcr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "JpegShim.h"
#include "TextLayout.h"

namespace {

constexpr const char* kDebianDataFolder = "/usr/share/tesseract-ocr/5/tessdata";
// Words and lines Tesseract is less sure of than this (0..100) are mostly
// shapes of a picture taken for letters, unless they hold a word of its
// list this long.
constexpr float kMinConfidence = 40.0f;
constexpr float kMinLineConfidence = 65.0f;
constexpr float kMinSymbolConfidence = 70.0f;
// A line of symbols alone follows the line before within this many sizes.
constexpr double kSymbolLineSpacing = 2.5;
constexpr int kKnownWordChars = 5;
// A picture where more than this fraction of the pixels is dark has light
// text on a dark background; Tesseract reads dark on light best.
constexpr double kDarkShare = 0.5;
// Slides are pictures of about 96 pixels per inch.
constexpr int kPixelsPerInch = 96;
// Code's words start this close (in characters) to a grid of characters.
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

// Whether a block's lines are code: with the pitch of all its lines, the
// words of most lines that can tell start on a grid of equal characters,
// each its length and a space (or more) after the one before.
bool LooksMonospace(const std::vector<LayoutLine>& lines, size_t from, size_t to) {
    const double pitch = WordPitch(lines, from, to);
    if (pitch <= 0) return false;
    int code = 0, prose = 0;
    for (size_t i = from; i < to; ++i) {
        const std::vector<LayoutWord>& words = lines[i].words;
        if (words.size() < 2) continue;
        bool onGrid = true;
        for (size_t w = 0; w + 1 < words.size(); ++w) {
            const double chars = (GridStart(words[w + 1]) - GridStart(words[w])) / pitch;
            const int least = Utf8Length(words[w].text) + 1;
            onGrid = onGrid && chars > least - kMonospaceSlack && std::abs(chars - std::round(chars)) < kMonospaceSlack;
        }
        ++(onGrid ? code : prose);
    }
    return code > prose;
}

std::string WithoutTrailingPunctuation(std::string word) {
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
    const std::string uri = WithoutTrailingPunctuation(word);
    if (StartsWithNoCase(uri, "http://") || StartsWithNoCase(uri, "https://"))
        return uri.size() > 8 && uri.find('.') != std::string::npos ? uri : std::string();
    if (StartsWithNoCase(uri, "www.") && uri.size() > 6) return "https://" + uri;
    return {};
}

struct ReadWord {
    LayoutWord word;
    float confidence = 0;
    bool dictionary = false;  // a word of Tesseract's word list
};

struct ReadLine {
    LayoutLine line;
    std::vector<ReadWord> words;
    float confidence = 0;
};

int LettersAndDigits(const std::string& text) {
    int n = 0;
    for (const QChar c : QString::fromStdString(text)) n += c.isLetterOrNumber() ? 1 : 0;
    return n;
}

// Shapes of a picture taken for letters come as lines of lone characters
// and symbols or of words Tesseract is unsure of. A word is kept when
// Tesseract is sure enough of it or finds it in its word list; a line is
// kept when it holds a kept word of two letters or more and Tesseract is
// fairly sure of the line or finds a word of its list in it.
bool Sure(const ReadWord& w) {
    return w.confidence >= kMinConfidence || (w.dictionary && LettersAndDigits(w.word.text) >= kKnownWordChars);
}

bool Wordy(const ReadLine& read) {
    bool word = false, known = false;
    for (const ReadWord& w : read.words) {
        word = word || (Sure(w) && LettersAndDigits(w.word.text) >= 2);
        known = known || (w.dictionary && LettersAndDigits(w.word.text) >= kKnownWordChars);
    }
    return word && (read.confidence >= kMinLineConfidence || known);
}

// A line without such a word ("}" closing code) is kept when Tesseract is
// sure of it and it follows a kept line of its block closely.
bool SureSymbols(const ReadLine& read) {
    if (read.confidence < kMinSymbolConfidence) return false;
    for (const ReadWord& w : read.words)
        if (w.confidence < kMinSymbolConfidence) return false;
    return !read.words.empty();
}

bool Follows(const ReadLine& line, const ReadLine& previous) {
    const double size = std::max(line.line.size, previous.line.size);
    return size > 0 && line.line.baseline > previous.line.baseline &&
           line.line.baseline - previous.line.baseline <= kSymbolLineSpacing * size;
}

void KeepWords(ReadLine& read) {
    for (const ReadWord& w : read.words)
        if (Sure(w)) read.line.words.push_back(w.word);
}

void KeepText(std::vector<ReadLine>& read) {
    for (size_t i = 0; i < read.size(); ++i) {
        const bool follows = i > 0 && !read[i].line.blockStart && !read[i - 1].line.words.empty() &&
                             Follows(read[i], read[i - 1]);
        if (Wordy(read[i]) || (follows && SureSymbols(read[i]))) KeepWords(read[i]);
    }
}

std::string Trimmed(const char* text) {
    std::string_view word(text ? text : "");
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front()))) word.remove_prefix(1);
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.remove_suffix(1);
    return std::string(word);
}

// Tesseract's words in reading order, a new line where it starts one and a
// new block where it starts a block.
std::vector<LayoutLine> ReadLines(tesseract::ResultIterator& it) {
    using tesseract::RIL_BLOCK;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    std::vector<ReadLine> read;
    bool newBlock = true;
    do {
        if (it.Empty(RIL_WORD)) continue;
        newBlock = newBlock || it.IsAtBeginningOf(RIL_BLOCK);
        if (read.empty() || it.IsAtBeginningOf(RIL_TEXTLINE)) {
            read.emplace_back();
            ReadLine& line = read.back();
            line.line.blockStart = newBlock;
            line.confidence = it.Confidence(RIL_TEXTLINE);
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            float height = 0, descenders = 0, ascenders = 0;
            if (it.Baseline(RIL_TEXTLINE, &x0, &y0, &x1, &y1)) {
                it.RowAttributes(&height, &descenders, &ascenders);
                line.line.baseline = 0.5 * (y0 + y1);
                line.line.size = height;
            }
            newBlock = false;
        }
        const std::unique_ptr<char[]> utf8(it.GetUTF8Text(RIL_WORD));
        std::string text = Trimmed(utf8.get());
        int left = 0, top = 0, right = 0, bottom = 0, charLeft = 0, charTop = 0, charRight = 0, charBottom = 0;
        if (text.empty() || !it.BoundingBox(RIL_WORD, &left, &top, &right, &bottom)) continue;
        LayoutWord word{std::move(text), double(left), double(top), double(right), double(bottom)};
        // The iterator stands on the word's first character.
        if (it.BoundingBox(tesseract::RIL_SYMBOL, &charLeft, &charTop, &charRight, &charBottom))
            word.firstMiddle = 0.5 * (charLeft + charRight);
        read.back().words.push_back(ReadWord{std::move(word), it.Confidence(RIL_WORD), it.WordIsFromDictionary()});
    } while (it.Next(RIL_WORD));
    std::vector<LayoutLine> lines;
    bool blockStart = false;  // a block whose first line was dropped starts at its next
    KeepText(read);
    for (ReadLine& line : read) {
        blockStart = blockStart || line.line.blockStart;
        if (line.line.words.empty()) continue;
        line.line.blockStart = blockStart;
        blockStart = false;
        lines.push_back(std::move(line.line));
    }
    for (size_t start = 0; start < lines.size();) {
        size_t end = start + 1;
        while (end < lines.size() && !lines[end].blockStart) ++end;
        const bool code = LooksMonospace(lines, start, end);
        for (size_t i = start; i < end; ++i) lines[i].monospace = code;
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
        // Shown as one line, whatever the setting holds.
        std::string shown = languages.substr(0, 40);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        problem_ = "No text from pictures: the OCR languages \"" + shown +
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
