#include <gtest/gtest.h>

#include <QDir>
#include <csignal>
#include <cstdio>
#include <map>
#include <jerror.h>
#include <sys/resource.h>

#include "Exceptions.h"
#include "Publish.h"
#include "TestPictures.h"
#include "TestSupport.h"

using namespace testpictures;

namespace {

constexpr const char* kPrevious = "previous slide";

// The message ScaleJpegFile raises, or "" when it succeeds.
std::string PublishError(const std::string& source, const std::string& dest, int height, int width) {
    try {
        ScaleJpegFile(source, dest, height, width);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// What the standard tools make of SOURCE at W x H.
std::string ToolsReference(const TempDir& dir, const std::string& source, int width, int height,
                           const std::string& djpegOptions = "", const std::string& toPpm = "") {
    const std::string out = dir.File("reference.jpg");
    const bool ok = RunPipeline("djpeg -dct int " + djpegOptions + " -ppm " + source +
                                " | pamscale -nomix -xsize " + std::to_string(width) + " -ysize " +
                                std::to_string(height) + toPpm +
                                " | cjpeg -quality 90 -baseline -dct int > " + out);
    return ok ? dir.Read("reference.jpg") : "tools failed";
}

// Enlarging, shrinking, odd sizes, one pixel, one axis each way. The
// sources' sides share no factor with these, so no x*sw/W is a whole number
// other than 0: there pamscale's floating-point sums can land one source
// pixel lower (190 -> 64 maps target column 32 to 94, not 95).
const std::pair<int, int> kSizes[] = {{517, 389}, {64, 48},  {393, 289}, {1, 1},    {9, 300},  {333, 2},
                                      {16, 16},   {1, 150}, {250, 1},   {1990, 5}, {1280, 720}};

// A binary PPM's pixels and size.
struct Ppm6 {
    int width = 0, height = 0;
    std::string pixels;
};

Ppm6 ParsePpm(const std::string& bytes) {
    Ppm6 p;
    int maxval = 0, used = 0;
    std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used);
    p.pixels = bytes.substr(static_cast<size_t>(used) + 1);
    return p;
}

// The exact nearest-neighbour stretch of djpeg's full-size picture, encoded
// by cjpeg: a reference for any size, independent of our decoder and encoder.
std::string ExactReference(const TempDir& dir, const std::string& source, int width, int height,
                           const std::string& djpegOptions = "") {
    if (!RunPipeline("djpeg -dct int " + djpegOptions + " -ppm " + source + " | ppmtoppm > " + dir.File("full.ppm")))
        return "djpeg failed";
    const Ppm6 full = ParsePpm(dir.Read("full.ppm"));
    QImage out(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * full.height / height * full.width +
                               static_cast<size_t>(x) * full.width / width) * 3;
            out.setPixel(x, y, qRgb(static_cast<uint8_t>(full.pixels[at]), static_cast<uint8_t>(full.pixels[at + 1]),
                                    static_cast<uint8_t>(full.pixels[at + 2])));
        }
    dir.Write("stretched.ppm", Ppm(out));
    if (!RunPipeline("cjpeg -quality 90 -baseline -dct int " + dir.File("stretched.ppm") + " > " + dir.File("exact.jpg")))
        return "cjpeg failed";
    return dir.Read("exact.jpg");
}

uint16_t Be16(const std::string& s, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// The marker segments before the scan: code -> body (after the length).
std::map<uint8_t, std::string> Segments(const std::string& jpeg) {
    std::map<uint8_t, std::string> segments;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
        const uint8_t code = static_cast<uint8_t>(jpeg[pos + 1]);
        const size_t length = Be16(jpeg, pos + 2);
        segments.emplace(code, jpeg.substr(pos + 4, length - 2));
        if (code == 0xDA) break;
        pos += length + 2;
    }
    return segments;
}

}  // namespace

TEST(Publish, ColourSlideIsWhatTheStandardToolsMake) {
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs or netpbm missing";
    TempDir dir;
    dir.Write("Slide1.jpg", EncodeJpeg(Pattern(203, 151)));
    dir.Write("p.ppm", Ppm(Pattern(191, 97)));
    ASSERT_TRUE(RunPipeline("cjpeg -progressive -quality 80 " + dir.File("p.ppm") + " > " + dir.File("Slide2.jpg")));
    ASSERT_TRUE(RunPipeline("cjpeg -sample 1x1 -quality 95 " + dir.File("p.ppm") + " > " + dir.File("Slide3.jpg")));
    for (const char* slide : {"Slide1.jpg", "Slide2.jpg", "Slide3.jpg"})
        for (const auto& [w, h] : kSizes) {
            ScaleJpegFile(dir.File(slide), dir.File("slide.jpg"), h, w);
            EXPECT_TRUE(dir.Read("slide.jpg") == ToolsReference(dir, dir.File(slide), w, h))
                << slide << " " << w << "x" << h;
        }
}

TEST(Publish, SlideIsTheExactStretchOfWhatDjpegDecodes) {
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs or netpbm missing";
    TempDir dir;
    // Sides with common factors: many target pixels fall exactly on source pixel edges.
    dir.Write("p.ppm", Ppm(Pattern(190, 96)));
    ASSERT_TRUE(RunPipeline("cjpeg " + dir.File("p.ppm") + " > " + dir.File("Slide1.jpg")));
    ASSERT_TRUE(RunPipeline("cjpeg -grayscale " + dir.File("p.ppm") + " > " + dir.File("Gray1.jpg")));
    for (const auto& [w, h] : {std::pair{64, 48}, {95, 32}, {380, 192}, {16, 16}, {190, 96}, {570, 64}}) {
        ScaleJpegFile(dir.File("Slide1.jpg"), dir.File("slide.jpg"), h, w);
        EXPECT_TRUE(dir.Read("slide.jpg") == ExactReference(dir, dir.File("Slide1.jpg"), w, h)) << w << "x" << h;
        ScaleJpegFile(dir.File("Gray1.jpg"), dir.File("slide.jpg"), h, w);
        EXPECT_TRUE(dir.Read("slide.jpg") == ExactReference(dir, dir.File("Gray1.jpg"), w, h, "-colors 236"))
            << "grayscale " << w << "x" << h;
    }
}

TEST(Publish, GrayscaleSlideIsWhatTheStandardToolsMake) {
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs or netpbm missing";
    TempDir dir;
    dir.Write("p.ppm", Ppm(Pattern(191, 97)));
    ASSERT_TRUE(RunPipeline("cjpeg -grayscale " + dir.File("p.ppm") + " > " + dir.File("Gray1.jpg")));
    for (const auto& [w, h] : kSizes) {
        ScaleJpegFile(dir.File("Gray1.jpg"), dir.File("slide.jpg"), h, w);
        // libjpeg's 236-level quantiser, then the grey picture encoded as colour.
        EXPECT_TRUE(dir.Read("slide.jpg") ==
                    ToolsReference(dir, dir.File("Gray1.jpg"), w, h, "-colors 236", " | ppmtoppm"))
            << w << "x" << h;
    }
}

TEST(Publish, StreamIsBaseline420JfifAtTheAreaSize) {
    TempDir dir;
    dir.Write("Pres10.JPG", EncodeJpeg(Pattern(80, 60)));  // the extension's case is kept
    ScaleJpegFile(dir.File("Pres10.JPG"), dir.File("slide.jpg"), 121, 301);
    const std::string out = dir.Read("slide.jpg");
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.substr(0, 4), "\xFF\xD8\xFF\xE0") << "JFIF APP0 right after SOI";
    const auto segments = Segments(out);
    const std::string& app0 = segments.at(0xE0);
    EXPECT_EQ(app0.substr(0, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(app0[7], 0) << "density unit";
    EXPECT_EQ(Be16(app0, 8), 1);
    EXPECT_EQ(Be16(app0, 10), 1);
    ASSERT_TRUE(segments.count(0xC0)) << "baseline SOF0";
    for (const uint8_t other : {0xC1, 0xC2, 0xC3, 0xC9, 0xCA, 0xDD}) EXPECT_FALSE(segments.count(other));
    const std::string& sof = segments.at(0xC0);
    EXPECT_EQ(sof[0], 8) << "precision";
    EXPECT_EQ(Be16(sof, 1), 121);
    EXPECT_EQ(Be16(sof, 3), 301);
    ASSERT_EQ(sof[5], 3);
    EXPECT_EQ(static_cast<uint8_t>(sof[7]), 0x22) << "Y 2x2";
    EXPECT_EQ(static_cast<uint8_t>(sof[10]), 0x11) << "Cb 1x1";
    EXPECT_EQ(static_cast<uint8_t>(sof[13]), 0x11) << "Cr 1x1";
}

TEST(Publish, ZeroSizeAreaWritesAnEmptyFile) {
    TempDir dir;
    dir.Write("Slide1.jpg", EncodeJpeg(Pattern(32, 32)));
    for (const auto& [w, h] : {std::pair{0, 40}, {40, 0}, {0, 0}, {-5, 40}}) {
        dir.Write("slide.jpg", kPrevious);
        EXPECT_EQ(PublishError(dir.File("Slide1.jpg"), dir.File("slide.jpg"), h, w), "");
        EXPECT_EQ(dir.Read("slide.jpg"), "") << w << "x" << h;
    }
}

TEST(Publish, FailureLeavesThePreviousSlideAndNamesTheCause) {
    TempDir dir;
    const std::string good = EncodeJpeg(Pattern(40, 30));
    QImage bmpImage = Pattern(20, 10);
    ASSERT_TRUE(bmpImage.save(QString::fromStdString(dir.File("Picture.bmp")), "BMP"));
    dir.Write("Truncated.jpg", good.substr(0, 100));
    dir.Write("Empty.jpg", "");
    std::string noTables = good;
    // Renaming the quantisation-table marker keeps the header readable and
    // makes decoding fail.
    for (size_t i = 2; i + 1 < noTables.size(); ++i)
        if (static_cast<uint8_t>(noTables[i]) == 0xFF && static_cast<uint8_t>(noTables[i + 1]) == 0xDB)
            noTables[i + 1] = static_cast<char>(0xEF);
    dir.Write("NoTables.jpg", noTables);

    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        {dir.File("Missing.jpg"), "Cannot open file " + dir.File("Missing.jpg")},
        {dir.File("Picture.bmp"), Format(SJPEGError, JERR_NO_SOI)},
        {dir.File("Truncated.jpg"), Format(SJPEGError, JERR_NO_IMAGE)},
        {dir.File("Empty.jpg"), Format(SJPEGError, JERR_INPUT_EMPTY)},
        {dir.File("NoTables.jpg"), Format(SJPEGError, JERR_NO_QUANT_TABLE)},
    };
    for (const auto& c : cases) {
        dir.Write("slide.jpg", kPrevious);
        EXPECT_EQ(PublishError(c.source, dir.File("slide.jpg"), 30, 40), c.message);
        EXPECT_EQ(dir.Read("slide.jpg"), kPrevious) << c.source;
        EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Hidden | QDir::Files).filter(".slide").size(), 0)
            << "no temporary file is left";
    }
}

TEST(Publish, DestinationThatCannotBeCreatedOutranksOtherErrors) {
    TempDir dir;
    dir.Write("Slide1.jpg", EncodeJpeg(Pattern(40, 30)));
    const std::string nowhere = dir.File("no-such-folder/slide.jpg");
    EXPECT_EQ(PublishError(dir.File("Slide1.jpg"), nowhere, 30, 40), "Cannot create file " + nowhere);
    EXPECT_EQ(PublishError(dir.File("Missing.jpg"), nowhere, 30, 40), "Cannot create file " + nowhere);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.File("folder.jpg"))));
    EXPECT_EQ(PublishError(dir.File("Missing.jpg"), dir.File("folder.jpg"), 30, 40),
              "Cannot create file " + dir.File("folder.jpg"));
}

TEST(Publish, AreaWiderThanAJpegCanBeKeepsThePreviousSlide) {
    // The encoder refuses while the slide is being decoded.
    TempDir dir;
    dir.Write("Slide1.jpg", EncodeJpeg(Pattern(40, 30)));
    dir.Write("slide.jpg", kPrevious);
    EXPECT_EQ(PublishError(dir.File("Slide1.jpg"), dir.File("slide.jpg"), 2, 70000), Format(SJPEGError, JERR_IMAGE_TOO_BIG));
    EXPECT_EQ(dir.Read("slide.jpg"), kPrevious);
    const std::string nowhere = dir.File("no-such-folder/slide.jpg");
    EXPECT_EQ(PublishError(dir.File("Slide1.jpg"), nowhere, 2, 70000), "Cannot create file " + nowhere);
}

TEST(Publish, PreviousSlideKeptWhenTheNewOneCannotBeWritten) {
    TempDir dir;
    dir.Write("Slide1.jpg", EncodeJpeg(Pattern(200, 150)));
    dir.Write("slide.jpg", kPrevious);
    // A file size limit makes every write of the new file fail, for root too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = PublishError(dir.File("Slide1.jpg"), dir.File("slide.jpg"), 150, 200);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(error, "Cannot create file " + dir.File("slide.jpg"));
    EXPECT_EQ(dir.Read("slide.jpg"), kPrevious);
}

TEST(Publish, CaptureFileAtQuality25) {
    TempDir dir;
    const QImage screen = Pattern(160, 90);
    SaveBitmapAsJpeg(TBitmap(screen), kCaptureQuality, dir.File("Slide2.jpg"));
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs missing";
    dir.Write("screen.ppm", Ppm(screen));
    ASSERT_TRUE(RunPipeline("cjpeg -quality 25 -baseline -dct int " + dir.File("screen.ppm") + " > " + dir.File("ref.jpg")));
    EXPECT_EQ(dir.Read("Slide2.jpg"), dir.Read("ref.jpg"));
}
