#pragma once
// PDF documents written object by object, for what Qt's PDF writer cannot
// make: annotations on pages; plain pages share one content stream.
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

namespace handpdf {

// A PDF text string that keeps any Unicode text: UTF-16BE with its byte
// order mark, written in hex.
inline std::string TextString(const std::string& utf8) {
    std::string hex = "<FEFF";
    for (const char16_t unit : QString::fromStdString(utf8).toStdU16String()) {
        char four[5];
        std::snprintf(four, sizeof four, "%04X", static_cast<unsigned>(unit));
        hex += four;
    }
    return hex + ">";
}

struct Annotation {
    std::string subtype;   // "Text", "FreeText", ...
    double x, y;           // its lower left corner, in points from the page's lower left
    std::string contents;  // UTF-8; no /Contents when empty
};

struct Page {
    double width = 64, height = 48;  // points
    std::vector<Annotation> annotations;
};

// The document's bytes: `pages`, each filled with one grey; page objects
// are written in order, all sharing one content stream.
inline std::string Pdf(const std::vector<Page>& pages) {
    std::vector<std::string> objects;  // object n + 1
    const auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return static_cast<int>(objects.size());
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("");  // the page tree, once its pages are known
    const std::string fill = "0.5 g 0 0 10000 10000 re f\n";
    const int content = add("<< /Length " + std::to_string(fill.size()) + " >>\nstream\n" + fill + "endstream");
    std::string kids;
    for (const Page& page : pages) {
        std::string annots;
        for (const Annotation& a : page.annotations) {
            std::string body = "<< /Type /Annot /Subtype /" + a.subtype + " /Rect [" + std::to_string(a.x) + " " +
                               std::to_string(a.y) + " " + std::to_string(a.x + 20) + " " + std::to_string(a.y + 20) +
                               "]";
            if (!a.contents.empty()) body += " /Contents " + TextString(a.contents);
            if (a.subtype == "FreeText") body += " /DA (/Helv 8 Tf 0 g)";
            annots += std::to_string(add(body + " >>")) + " 0 R ";
        }
        std::string body = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) + " " +
                           std::to_string(page.height) + "] /Contents " + std::to_string(content) + " 0 R";
        if (!annots.empty()) body += " /Annots [" + annots + "]";
        kids += std::to_string(add(body + " >>")) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// `count` plain pages of 64 x 48 points.
inline std::string ManyPages(int count) { return Pdf(std::vector<Page>(static_cast<size_t>(count))); }

}  // namespace handpdf
