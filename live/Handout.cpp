// qpdf 11 asks its users to say they use no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include "Handout.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QString>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <unordered_map>

#include "Exceptions.h"
#include "Files.h"
#include "JpegResults.h"

namespace {

// The PDF written straight into one string reserved at about its size, so
// the pictures are copied once (a growing buffer and its copies would touch
// several times the PDF's size in new memory).
class StringPipeline : public Pipeline {
public:
    explicit StringPipeline(std::string& out) : Pipeline("handout", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override {
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

private:
    std::string& out_;
};

// What a page adds to its picture's bytes (objects, content, cross-reference).
constexpr size_t kPageOverhead = 640;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A character as the UTF-16 a ToUnicode map names it by.
std::string Utf16Hex(char32_t c) {
    if (c < 0x10000) return Hex(c, 4);
    c -= 0x10000;
    return Hex(0xD800 + (c >> 10), 4) + Hex(0xDC00 + (c & 0x3FF), 4);
}

// Invisible text over a page's picture. Every word is drawn in render mode
// 3 (neither filled nor stroked) in a font whose glyphs are empty boxes half
// an em wide, sized and stretched to the word's box, so selecting a word
// marks the word in the picture. The fonts are Type 3 ones, defined in the
// file itself with a map back to Unicode; a single-byte font names at most
// 255 characters, so a page with more different characters gets several.
class TextLayer {
public:
    // `glyph`: the one empty glyph, shared by every font of the file; made
    // by the first font that needs it.
    TextLayer(QPDF& pdf, QPDFObjectHandle& glyph, double width, double height)
        : pdf_(pdf), glyph_(glyph), width_(width), height_(height) {}

    void Add(const SlideText& text) {
        for (const SlideLine& line : text.lines)
            for (const SlideWord& word : line.words) AddWord(word);
    }
    bool Empty() const { return content_.empty(); }
    std::string Content() const { return "BT 3 Tr\n" + content_ + "ET\n"; }

    // The fonts as a page's /Font resources: /W0, /W1, ...
    QPDFObjectHandle Fonts() {
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        for (size_t f = 0; f < fonts_.size(); ++f) fonts.replaceKey("/W" + std::to_string(f), Font(fonts_[f]));
        return fonts;
    }

private:
    static constexpr size_t kCodesPerFont = 255;  // codes 1..255

    void AddWord(const SlideWord& word) {
        const std::u32string characters = QString::fromStdString(word.text).toStdU32String();
        // The glyphs reach from 0.35 em below the baseline to 0.95 em above it,
        // as PDF readers take a Type 3 font's glyphs to: the word's box is
        // 1.3 em high.
        const double size = word.box.height * height_ / 1.3;
        if (characters.empty() || !(size >= 0.5) || !(word.box.width > 0)) return;
        // Each glyph is 0.5 em wide: the word is stretched across its box.
        const double stretch = 100.0 * word.box.width * width_ / (0.5 * size * characters.size());
        const double baseline = height_ - (word.box.y + word.box.height) * height_ + 0.35 * size;
        content_ += Number(stretch) + " Tz 1 0 0 1 " + Number(word.box.x * width_) + " " + Number(baseline) + " Tm\n";
        int font = -1;
        std::string run;
        const auto flush = [&] {
            if (font >= 0 && !run.empty())
                content_ += "/W" + std::to_string(font) + " " + Number(size) + " Tf <" + run + "> Tj\n";
            run.clear();
        };
        for (const char32_t c : characters) {
            const auto [f, code] = CodeOf(c);
            if (f != font) {
                flush();
                font = f;
            }
            run += Hex(code, 2);
        }
        flush();
    }

    std::pair<int, unsigned> CodeOf(char32_t c) {
        const auto known = codes_.find(c);
        if (known != codes_.end()) return known->second;
        if (fonts_.empty() || fonts_.back().size() == kCodesPerFont) fonts_.emplace_back();
        fonts_.back().push_back(c);
        const std::pair<int, unsigned> code{static_cast<int>(fonts_.size() - 1),
                                            static_cast<unsigned>(fonts_.back().size())};
        codes_.emplace(c, code);
        return code;
    }

    QPDFObjectHandle Font(const std::u32string& characters) {
        const size_t count = characters.size();
        std::string differences = "[1", widths = "[";
        for (size_t i = 0; i < count; ++i) {
            differences += " /g";
            widths += " 500";
        }
        QPDFObjectHandle font = QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 -350 500 950] /FontMatrix [0.001 0 0 0.001 0 0]"
            " /Encoding << /Type /Encoding /Differences " + differences + "] >> /FirstChar 1 /LastChar " +
            std::to_string(count) + " /Widths " + widths + " ] /Resources << >> >>");
        QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
        procs.replaceKey("/g", Glyph());
        font.replaceKey("/CharProcs", procs);
        std::string map =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<01> <FF>\nendcodespacerange\n";
        for (size_t from = 0; from < count; from += 100) {
            const size_t to = std::min(count, from + 100);
            map += std::to_string(to - from) + " beginbfchar\n";
            for (size_t i = from; i < to; ++i)
                map += "<" + Hex(static_cast<unsigned>(i + 1), 2) + "> <" + Utf16Hex(characters[i]) + ">\n";
            map += "endbfchar\n";
        }
        map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        font.replaceKey("/ToUnicode", pdf_.newStream(map));
        return pdf_.makeIndirectObject(font);
    }

    QPDFObjectHandle Glyph() {
        if (!glyph_.isInitialized()) glyph_ = pdf_.newStream("500 0 0 -350 500 950 d1\n");
        return glyph_;
    }

    QPDF& pdf_;
    QPDFObjectHandle& glyph_;
    double width_, height_;
    std::string content_;
    std::vector<std::u32string> fonts_;
    std::unordered_map<char32_t, std::pair<int, unsigned>> codes_;
};

// The page's links as link annotations over their boxes.
QPDFObjectHandle Links(const SlideText& text, double width, double height) {
    QPDFObjectHandle annotations = QPDFObjectHandle::newArray();
    for (const SlideLink& link : text.links) {
        if (!IsSafeLinkUri(link.uri)) continue;
        const TextBox& b = link.box;
        QPDFObjectHandle annotation = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [" + Number(b.x * width) + " " +
            Number(height - (b.y + b.height) * height) + " " + Number((b.x + b.width) * width) + " " +
            Number(height - b.y * height) + "] >>");
        QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
        action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
        action.replaceKey("/URI", QPDFObjectHandle::newString(link.uri));
        annotation.replaceKey("/A", action);
        annotations.appendItem(annotation);
    }
    return annotations;
}

// The ink over a page's picture: each stroke a path in its colour, width
// and opacity, with round caps and joins as every screen draws it. A
// see-through tool's opacity is an ExtGState (/CA) of the page, /I0, /I1...
class InkLayer {
public:
    InkLayer(double width, double height) : width_(width), height_(height) {}

    void Add(const std::vector<InkStroke>& strokes) {
        for (const InkStroke& stroke : strokes) AddStroke(stroke);
    }
    bool Empty() const { return content_.empty(); }
    const std::string& Content() const { return content_; }
    QPDFObjectHandle States() const {
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        for (size_t i = 0; i < opacities_.size(); ++i)
            states.replaceKey("/I" + std::to_string(i),
                              QPDFObjectHandle::parse("<< /Type /ExtGState /CA " + Number(opacities_[i]) + " >>"));
        return states;
    }
    bool HasStates() const { return !opacities_.empty(); }

private:
    void AddStroke(const InkStroke& stroke) {
        if (stroke.points.empty()) return;
        const InkLook look = LookOf(stroke.tool);
        std::string path = "q ";
        if (look.opacity < 1.0) path += "/I" + std::to_string(StateOf(look.opacity)) + " gs ";
        path += Number(look.red / 255.0) + " " + Number(look.green / 255.0) + " " + Number(look.blue / 255.0) +
                " RG " + Number(look.width * width_) + " w 1 J 1 j\n";
        // A stroke of one point is a dot: a line of no length with round caps.
        path += Point(stroke.points[0]) + " m\n";
        for (size_t i = stroke.points.size() == 1 ? 0 : 1; i < stroke.points.size(); ++i)
            path += Point(stroke.points[i]) + " l\n";
        content_ += path + "S Q\n";
    }
    std::string Point(InkPoint p) const {
        return Number(width_ * p.x / kInkScale) + " " + Number(height_ - height_ * p.y / kInkScale);
    }
    size_t StateOf(double opacity) {
        for (size_t i = 0; i < opacities_.size(); ++i)
            if (opacities_[i] == opacity) return i;
        opacities_.push_back(opacity);
        return opacities_.size() - 1;
    }

    double width_, height_;
    std::string content_;
    std::vector<double> opacities_;
};

// A page's picture as the writer wants it: its header now, its bytes when
// its page is written.
struct PagePicture {
    JpegHeaderInfo info;
    std::function<void(Pipeline*)> provide;
};

void AddPages(QPDF& pdf, const std::vector<PagePicture>& pictures, const std::vector<const SlideText*>& texts,
              const std::vector<const std::vector<InkStroke>*>& inks) {
    QPDFPageDocumentHelper pages(pdf);
    QPDFObjectHandle glyph;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const JpegHeaderInfo& info = pictures[i].info;
        const SlideText& slideText = *texts[i];
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(info.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(info.height));
        // The live renditions are encoded by us, in colour or grey.
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(info.grayscale ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // The JPEG stream goes into the file as it is: DCTDecode is a filter
        // the writer passes through, and the provider spares a copy.
        image.replaceStreamData(pictures[i].provide, QPDFObjectHandle::newName("/DCTDecode"),
                                QPDFObjectHandle::newNull());

        const double width = kHandoutPageWidth;
        const double height = kHandoutPageWidth * info.height / info.width;
        std::string draw = "q " + Number(width) + " 0 0 " + Number(height) + " 0 0 cm /Slide Do Q\n";
        InkLayer ink(width, height);
        ink.Add(*inks[i]);
        draw += ink.Content();
        TextLayer text(pdf, glyph, width, height);
        text.Add(slideText);
        if (!text.Empty()) draw += text.Content();
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 " + Number(width) + " " + Number(height) + "] >>"));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle objects = QPDFObjectHandle::newDictionary();
        objects.replaceKey("/Slide", image);
        resources.replaceKey("/XObject", objects);
        if (!text.Empty()) resources.replaceKey("/Font", text.Fonts());
        if (ink.HasStates()) resources.replaceKey("/ExtGState", ink.States());
        page.replaceKey("/Resources", resources);
        QPDFObjectHandle links = Links(slideText, width, height);
        if (links.getArrayNItems() > 0) page.replaceKey("/Annots", links);
        page.replaceKey("/Contents", pdf.newStream(draw));
        pages.addPage(page, false);
    }
}

}  // namespace

std::string HandoutPdf(const std::vector<std::shared_ptr<const std::string>>& pictures) {
    std::vector<HandoutPage> pages;
    pages.reserve(pictures.size());
    for (const auto& picture : pictures) pages.push_back({picture, {}, {}});
    return HandoutPdf(pages);
}

std::string HandoutPdf(const std::vector<HandoutPage>& handoutPages) {
    QPDF pdf;
    pdf.emptyPDF();
    std::vector<PagePicture> pictures;
    std::vector<const SlideText*> texts;
    std::vector<const std::vector<InkStroke>*> inks;
    for (const HandoutPage& page : handoutPages) {
        const auto picture = page.picture;
        pictures.push_back({ReadJpegHeader(*picture), [picture](Pipeline* out) {
                                out->write(reinterpret_cast<const unsigned char*>(picture->data()), picture->size());
                                out->finish();
                            }});
        texts.push_back(&page.text);
        inks.push_back(&page.ink);
    }
    AddPages(pdf, pictures, texts, inks);
    size_t expected = 1024;
    for (const HandoutPage& page : handoutPages) expected += page.picture->size() + kPageOverhead;
    std::string out;
    out.reserve(expected);
    StringPipeline pipeline(out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    writer.write();
    return out;
}

void WriteHandoutPdf(const std::vector<HandoutSource>& sources, const std::string& path,
                     const std::atomic<bool>& cancel) {
    QPDF pdf;
    pdf.emptyPDF();
    std::vector<PagePicture> pictures;
    std::vector<const SlideText*> texts;
    std::vector<const std::vector<InkStroke>*> inks;
    for (const HandoutSource& source : sources) {
        if (cancel.load()) throw Exception("cancelled");
        if (source.picture) {
            const auto picture = source.picture;
            pictures.push_back({ReadJpegHeader(*picture), [picture](Pipeline* out) {
                                    out->write(reinterpret_cast<const unsigned char*>(picture->data()), picture->size());
                                    out->finish();
                                }});
        } else {
            // Read twice: its header now, its bytes when its page is written.
            const std::string file = source.file;
            pictures.push_back({ReadJpegHeader(ReadWholeFile(file)), [file, &cancel](Pipeline* out) {
                                    if (cancel.load()) throw Exception("cancelled");
                                    const std::string bytes = ReadWholeFile(file);
                                    out->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
                                    out->finish();
                                }});
        }
        texts.push_back(&source.text);
        inks.push_back(&source.ink);
    }
    AddPages(pdf, pictures, texts, inks);
    const std::string temporary = path + ".part";
    {
        QPDFWriter writer(pdf, temporary.c_str());
        writer.write();
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw EFCreateError(Format(SFCreateError, path));
    }
}
