#include "PdfRenderer.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Exceptions.h"
#include "JpegResults.h"
#include "LiveRendition.h"

namespace {

// poppler prints every complaint about a damaged file to stderr; the
// presenter reports what matters in its own error box.
void QuietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The page's size in points with its own rotation applied.
void RotatedSize(const poppler::page& page, double& width, double& height) {
    const poppler::rectf box = page.page_rect(poppler::crop_box);
    width = std::abs(box.width());
    height = std::abs(box.height());
    const auto turn = page.orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
}

struct ImageRows : JpegRowSource {
    const poppler::image& image;
    explicit ImageRows(const poppler::image& i) : image(i) {}
    const uint8_t* Row(int y) noexcept override {
        return reinterpret_cast<const uint8_t*>(image.const_data()) + static_cast<size_t>(y) * image.bytes_per_row();
    }
};

}  // namespace

PictureSize FitPageInBox(double widthPt, double heightPt, PictureSize box) {
    if (!(widthPt > 0) || !(heightPt > 0) || box.width <= 0 || box.height <= 0) return {};
    const double scale = std::min(box.width / widthPt, box.height / heightPt);
    const auto side = [](double v, int most) { return std::clamp(static_cast<int>(std::lround(v)), 1, most); };
    return {side(widthPt * scale, box.width), side(heightPt * scale, box.height)};
}

struct PdfRenderer::Impl {
    std::unique_ptr<poppler::document> document;
    poppler::page_renderer renderer;
    poppler::image Render(int index, PictureSize box, const std::string& name, PictureSize& size);
};

PdfRenderer::PdfRenderer(const std::string& path, const std::string& shownName)
    : impl_(std::make_unique<Impl>()), name_(shownName.empty() ? path : shownName) {
    QuietPoppler();
    impl_->document.reset(poppler::document::load_from_file(path));
    if (!impl_->document) throw Exception(Format("Cannot open %s: it is no PDF document, or a damaged one", name_));
    if (impl_->document->is_locked())
        throw Exception(Format("Cannot open %s: the PDF document is protected by a password", name_));
    if (impl_->document->pages() < 1) throw Exception(Format("Cannot open %s: the PDF document has no pages", name_));
    impl_->renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    impl_->renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    impl_->renderer.set_image_format(poppler::image::format_rgb24);
}

PdfRenderer::~PdfRenderer() = default;

int PdfRenderer::PageCount() const { return impl_->document->pages(); }

PictureSize PdfRenderer::PageSize(int index, PictureSize box) const {
    const std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
    if (!page) return {};
    double width = 0, height = 0;
    RotatedSize(*page, width, height);
    return FitPageInBox(width, height, box);
}

// Page `index` drawn at its size in the box; `size` gets that size. The
// image holds 24 bits a pixel and may be larger than `size`.
poppler::image PdfRenderer::Impl::Render(int index, PictureSize box, const std::string& name, PictureSize& size) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    const std::string failed = Format("Cannot render page %d of %s", index + 1, name);
    if (!page) throw Exception(failed);
    double widthPt = 0, heightPt = 0;
    RotatedSize(*page, widthPt, heightPt);
    size = FitPageInBox(widthPt, heightPt, box);
    if (size.width <= 0) throw Exception(failed);
    // Separate resolutions across and down make the page fill exactly the
    // whole number of pixels chosen.
    const double xres = 72.0 * size.width / widthPt;
    const double yres = 72.0 * size.height / heightPt;
    poppler::image image = renderer.render_page(page.get(), xres, yres, 0, 0, size.width, size.height);
    if (!image.is_valid() || image.format() != poppler::image::format_rgb24 || image.width() < size.width ||
        image.height() < size.height)
        throw Exception(failed);
    return image;
}

std::string PdfRenderer::RenderJpeg(int index, PictureSize box, int quality) const {
    PictureSize size;
    const poppler::image image = impl_->Render(index, box, name_, size);
    ImageRows rows(image);
    JpegBuffer out;
    const int code = JpegEncodeRgb(size.width, size.height, quality, rows, &out, kLiveFullChroma);
    if (code != 0) RaiseJpegError(code);
    return std::string(TEncodedJpeg(out).Bytes());
}

QImage PdfRenderer::RenderImage(int index, PictureSize box) const {
    PictureSize size;
    const poppler::image image = impl_->Render(index, box, name_, size);
    QImage picture(size.width, size.height, QImage::Format_RGB888);
    if (picture.isNull()) throw Exception(Format("Cannot render page %d of %s", index + 1, name_));
    // Row by row: poppler's rows are packed, Qt's padded to four bytes.
    const size_t rowBytes = static_cast<size_t>(size.width) * 3;
    for (int y = 0; y < size.height; ++y)
        std::memcpy(picture.scanLine(y), image.const_data() + static_cast<size_t>(y) * image.bytes_per_row(), rowBytes);
    return picture;
}

PageWords PdfRenderer::Words(int index) const {
    PageWords result;
    const std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
    if (!page) return result;
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    result.width = std::abs(box.width());
    result.height = std::abs(box.height());
    for (const poppler::text_box& word : page->text_list()) {
        const poppler::byte_array utf8 = word.text().to_utf8();
        const poppler::rectf at = word.bbox();
        result.words.push_back({std::string(utf8.begin(), utf8.end()), at.x(), at.y(), at.width(), at.height(),
                                word.has_space_after()});
    }
    return result;
}
