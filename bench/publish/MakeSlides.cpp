// make-bench-slides DIR: writes the benchmark's source pictures as binary
// PPM files (cjpeg turns them into slides): smooth shading with detail and
// sensor-like noise, so they compress like photographs.
#include <QImage>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

struct Picture {
    const char* name;
    int width;
    int height;
    int noise;  // amplitude of the per-pixel noise
};

// The 4000 x 3000 picture's noise is chosen so that quality 90 gives about 3.7 MB.
constexpr Picture kPictures[] = {
    {"c1024", 1024, 768, 6}, {"c1920", 1920, 1080, 6}, {"c4000", 4000, 3000, 16}};

QImage Photo(int width, int height, int noise) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v);
            const double detail = std::sin(90.0 * u * v + 40.0 * u) * std::cos(70.0 * v - 20.0 * u * u);
            const double base[3] = {180 * sky + 40 * detail + 20, 140 * (1 - v) + 50 * detail + 40,
                                    200 * v * sky + 30 * detail + 20};
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<uchar>(std::clamp(static_cast<int>(base[c]) + jitter(random), 0, 255));
        }
    }
    return image;
}

bool WritePpm(const QImage& image, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) std::fwrite(image.constScanLine(y), 3, static_cast<size_t>(image.width()), f);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-bench-slides DIR\n");
        return 2;
    }
    for (const Picture& p : kPictures)
        if (!WritePpm(Photo(p.width, p.height, p.noise), std::string(argv[1]) + "/" + p.name + ".ppm")) return 1;
    return 0;
}
