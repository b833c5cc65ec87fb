// qpdf 11 asks its users to say they use no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include "Handout.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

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

}  // namespace

std::string HandoutPdf(const std::vector<std::shared_ptr<const std::string>>& pictures) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    for (const auto& picture : pictures) {
        const JpegHeaderInfo info = ReadJpegHeader(*picture);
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
        image.replaceStreamData(
            [picture](Pipeline* out) {
                out->write(reinterpret_cast<const unsigned char*>(picture->data()), picture->size());
                out->finish();
            },
            QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());

        const double width = kHandoutPageWidth;
        const double height = kHandoutPageWidth * info.height / info.width;
        const std::string draw = "q " + Number(width) + " 0 0 " + Number(height) + " 0 0 cm /Slide Do Q\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 " + Number(width) + " " + Number(height) + "] >>"));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle objects = QPDFObjectHandle::newDictionary();
        objects.replaceKey("/Slide", image);
        resources.replaceKey("/XObject", objects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(draw));
        pages.addPage(page, false);
    }
    size_t expected = 1024;
    for (const auto& picture : pictures) expected += picture->size() + kPageOverhead;
    std::string out;
    out.reserve(expected);
    StringPipeline pipeline(out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    writer.write();
    return out;
}
