#pragma once
// The reduction the live renditions aim at, done plainly in double
// precision from the full-size picture: a tent (triangle) filter as wide as
// two target pixels, centred on each target pixel's centre mapped into the
// source ((x + 0.5) * sw / tw - 0.5), its weights renormalised where it
// reaches past the picture's edge. The tests and the reduction benchmark
// measure the shim's reduction against it.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tentreference {

// The weights of one target pixel over the source pixels [first, first + weights.size()).
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

inline std::vector<Taps> TapsOf(int sourceSize, int targetSize) {
    const double scale = static_cast<double>(sourceSize) / targetSize;
    const double radius = std::max(scale, 1.0);
    std::vector<Taps> all(static_cast<size_t>(targetSize));
    for (int t = 0; t < targetSize; ++t) {
        const double centre = (t + 0.5) * scale - 0.5;
        const int first = std::max(0, static_cast<int>(std::floor(centre - radius)));
        const int last = std::min(sourceSize - 1, static_cast<int>(std::ceil(centre + radius)));
        Taps& taps = all[static_cast<size_t>(t)];
        taps.first = first;
        double sum = 0;
        for (int s = first; s <= last; ++s) {
            const double w = std::max(0.0, 1.0 - std::abs(s - centre) / radius);
            taps.weights.push_back(w);
            sum += w;
        }
        for (double& w : taps.weights) w /= sum;
    }
    return all;
}

// Three doubles per pixel, rows one after another.
struct Picture {
    int width = 0, height = 0;
    std::vector<double> samples;
    double* Row(int y) { return samples.data() + static_cast<size_t>(y) * width * 3; }
    const double* Row(int y) const { return samples.data() + static_cast<size_t>(y) * width * 3; }
};

inline Picture FromImage(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Picture p{rgb.width(), rgb.height(), std::vector<double>(static_cast<size_t>(rgb.width()) * rgb.height() * 3)};
    for (int y = 0; y < p.height; ++y) std::copy_n(rgb.constScanLine(y), p.width * 3, p.Row(y));
    return p;
}

// `source` reduced by the given taps of each target column and row,
// columns first, then rows.
inline Picture ReducedBy(const Picture& source, const std::vector<Taps>& columns, const std::vector<Taps>& rows) {
    const int width = static_cast<int>(columns.size()), height = static_cast<int>(rows.size());
    Picture across{width, source.height, std::vector<double>(static_cast<size_t>(width) * source.height * 3)};
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < width; ++x) {
            const Taps& taps = columns[static_cast<size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (size_t k = 0; k < taps.weights.size(); ++k)
                    sum += taps.weights[k] * source.Row(y)[3 * (taps.first + static_cast<int>(k)) + c];
                across.Row(y)[3 * x + c] = sum;
            }
        }
    Picture out{width, height, std::vector<double>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        const Taps& taps = rows[static_cast<size_t>(y)];
        for (size_t k = 0; k < taps.weights.size(); ++k) {
            const double* in = across.Row(taps.first + static_cast<int>(k));
            for (int i = 0; i < width * 3; ++i) out.Row(y)[i] += taps.weights[k] * in[i];
        }
    }
    return out;
}

// `source` reduced by the tent to width x height (each no larger than the source's).
inline Picture Reduced(const Picture& source, int width, int height) {
    return ReducedBy(source, TapsOf(source.width, width), TapsOf(source.height, height));
}

inline QImage ToImage(const Picture& p) {
    QImage image(p.width, p.height, QImage::Format_RGB888);
    for (int y = 0; y < p.height; ++y)
        for (int i = 0; i < p.width * 3; ++i)
            image.scanLine(y)[i] = static_cast<uchar>(std::clamp(std::lround(p.Row(y)[i]), 0L, 255L));
    return image;
}

// PSNR in dB over all three channels of `rect` (the whole picture when
// null) of `got` against `want`, of the same size; 99 when they are equal.
inline double Psnr(const QImage& got, const Picture& want, QRect rect = {}) {
    if (rect.isNull()) rect = QRect(0, 0, want.width, want.height);
    const QImage rgb = got.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int i = rect.left() * 3; i < (rect.right() + 1) * 3; ++i) {
            const double d = rgb.constScanLine(y)[i] - want.Row(y)[i];
            sum += d * d;
        }
    const double mse = sum / (3.0 * rect.width() * rect.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tentreference
