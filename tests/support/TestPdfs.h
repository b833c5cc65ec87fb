#pragma once
// PDF documents made by the tests themselves: Qt's PDF writer for pages with
// known sizes, colours and text, a hand-written document without pages, and
// qpdf (when installed) for encrypted and rotated variants.
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testpdfs {

// One page: its size in points and what is drawn on it; the painter's unit
// is the point, its origin the page's top left corner.
struct Page {
    QSizeF points;
    std::function<void(QPainter&, QSizeF)> draw;
};

inline void WritePdf(const std::string& path, const std::vector<Page>& pages) {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setResolution(72);
    writer.setCreator("Kelvane tests");
    const auto layoutOf = [](QSizeF points) {
        return QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                           QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    };
    writer.setPageLayout(layoutOf(pages.front().points));
    QPainter painter(&writer);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(layoutOf(pages[i].points));
            writer.newPage();
        }
        pages[i].draw(painter, pages[i].points);
    }
}

// `count` pages of one size, page n filled with colour(n).
inline void WriteColourPdf(const std::string& path, int count, QSizeF points,
                           const std::function<QColor(int)>& colour) {
    std::vector<Page> pages;
    for (int n = 1; n <= count; ++n)
        pages.push_back({points, [c = colour(n)](QPainter& p, QSizeF s) { p.fillRect(QRectF(QPointF(), s), c); }});
    WritePdf(path, pages);
}

// A well-formed document whose page tree holds no page.
inline std::string EmptyPdf() {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (const char* object : {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                               "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"}) {
        offsets.push_back(pdf.size());
        pdf += object;
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline bool HaveQpdf() { return std::system("command -v qpdf >/dev/null 2>&1") == 0; }

// qpdf with the given arguments between input and output; true on success.
inline bool Qpdf(const std::string& arguments) {
    return std::system(("qpdf " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testpdfs
