#include <gtest/gtest.h>

#include <jerror.h>
#include <QBuffer>
#include <random>
#include <set>

#include "Canvas.h"
#include "Exceptions.h"
#include "Jpeg.h"
#include "JpegLayouts.h"
#include "JpegShim.h"
#include "TestPictures.h"
#include "TestSupport.h"

using namespace testpictures;

namespace {

std::string JpegError(int code) { return Format(SJPEGError, code); }

// The message of the EJPEG that `fn` raises, or "" when it raises nothing.
template <class F> std::string JpegErrorOf(F&& fn) {
    try {
        fn();
    } catch (const EJPEG& e) {
        return e.Message();
    }
    return {};
}

TJPEGImage Loaded(const std::string& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return jpeg;
}

TBitmap Stretched(const TJPEGImage& jpeg, int width, int height, bool skip = true) {
    TJPEGImage copy = jpeg;
    copy.SetSkipUnusedRows(skip);
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    copy.StretchDraw(bitmap, QRect(0, 0, width, height));
    return bitmap;
}

const uint8_t* Pixel(const TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * x; }

// Removes every marker segment with the given code (e.g. 0xDB, the
// quantisation tables) from the header of a JPEG stream.
std::string WithoutSegments(std::string jpeg, uint8_t marker) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
        const uint8_t code = static_cast<uint8_t>(jpeg[pos + 1]);
        const size_t length = (static_cast<uint8_t>(jpeg[pos + 2]) << 8) | static_cast<uint8_t>(jpeg[pos + 3]);
        if (code == 0xDA) break;
        if (code == marker) jpeg.erase(pos, length + 2);
        else pos += length + 2;
    }
    return jpeg;
}

// The offset of the first marker `code` (0xFF code) in the stream.
size_t FindMarker(const std::string& jpeg, uint8_t code) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == code) return i;
    return std::string::npos;
}

// The streaming recode of `bytes` at width x height (quality 90, grayscale
// through 236 colours), or "error N".
std::string Recoded(const std::string& bytes, int width, int height, bool skip = true) {
    JpegStretchOptions options;
    options.width = width;
    options.height = height;
    options.grayscaleColors = kJpegGrayscaleColors;
    options.skipUnused = skip;
    JpegBuffer out;
    const int code = JpegStretchRecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, &out);
    if (code != 0) return "error " + std::to_string(code);
    std::string encoded(reinterpret_cast<const char*>(out.data), out.size);
    std::free(out.data);
    return encoded;
}

// The live viewer's recode of `bytes` into a boxW x boxH box (quality 85,
// 4:4:4), or "error N".
std::string Fitted(const std::string& bytes, int boxW, int boxH) {
    JpegFitOptions options;
    options.boxWidth = boxW;
    options.boxHeight = boxH;
    options.quality = 85;
    options.fullChroma = true;
    JpegBuffer out;
    int width = 0, height = 0;
    const int code = JpegFitRecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, &out, &width,
                                   &height);
    if (code != 0) return "error " + std::to_string(code);
    std::string encoded(reinterpret_cast<const char*>(out.data), out.size);
    std::free(out.data);
    return encoded;
}

// The colour space a stream stores its picture in, as libjpeg reads its header.
J_COLOR_SPACE StoredColourSpace(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    jpeg_destroy_decompress(&cinfo);
    return space;
}

// The same picture made the other way: stretched into a whole bitmap, then encoded.
std::string DrawnAndEncoded(const std::string& bytes, int width, int height) {
    TJPEGImage jpeg;
    jpeg.Assign(Stretched(Loaded(bytes), width, height));
    return jpeg.SaveToBytes();
}

// Sources in several colour spaces, and chroma layouts made by cjpeg when
// the tools are there.
std::vector<std::pair<std::string, std::string>> SourcesOf(const QImage& picture) {
    std::vector<std::pair<std::string, std::string>> sources = {{"4:2:0", EncodeJpeg(picture)}};
    for (const JpegLayout layout : {JpegLayout::Rgb, JpegLayout::Cmyk, JpegLayout::AdobeCmyk, JpegLayout::AdobeYcck})
        sources.emplace_back(LayoutName(layout), EncodeJpegAs(picture, layout));
    if (!HaveTools()) return sources;
    TempDir dir;
    dir.Write("p.ppm", Ppm(picture));
    for (const auto& [name, options] : {std::pair<std::string, std::string>{"4:2:2", "-sample 2x1"},
                                        {"4:4:0", "-sample 1x2"},
                                        {"4:4:4", "-sample 1x1"},
                                        {"progressive", "-progressive"},
                                        {"restart markers", "-restart 1"},
                                        {"grayscale", "-grayscale"}}) {
        if (!RunPipeline("cjpeg " + options + " " + dir.File("p.ppm") + " > " + dir.File("o.jpg"))) return {};
        sources.emplace_back(name, dir.Read("o.jpg"));
    }
    return sources;
}

}  // namespace

TEST(Jpeg, LoadReadsTheHeaderOnly) {
    TempDir dir;
    dir.Write("a.jpg", EncodeJpeg(Pattern(123, 45)));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.File("a.jpg"));
    EXPECT_EQ(jpeg.Width(), 123);
    EXPECT_EQ(jpeg.Height(), 45);
    EXPECT_FALSE(jpeg.Grayscale());
    EXPECT_FALSE(jpeg.ProgressiveEncoding());
    // A loaded stream is saved as it was read.
    EXPECT_EQ(jpeg.SaveToBytes(), dir.Read("a.jpg"));
}

TEST(Jpeg, HeaderOfGrayscaleAndProgressiveFiles) {
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs or netpbm missing";
    TempDir dir;
    dir.Write("p.ppm", Ppm(Pattern(64, 48)));
    ASSERT_TRUE(RunPipeline("cjpeg -grayscale " + dir.File("p.ppm") + " > " + dir.File("g.jpg")));
    ASSERT_TRUE(RunPipeline("cjpeg -progressive " + dir.File("p.ppm") + " > " + dir.File("r.jpg")));
    TJPEGImage gray, progressive;
    gray.LoadFromFile(dir.File("g.jpg"));
    progressive.LoadFromFile(dir.File("r.jpg"));
    EXPECT_TRUE(gray.Grayscale());
    EXPECT_FALSE(gray.ProgressiveEncoding());
    EXPECT_FALSE(progressive.Grayscale());
    EXPECT_TRUE(progressive.ProgressiveEncoding());
}

TEST(Jpeg, LoadFailures) {
    TempDir dir;
    try {
        TJPEGImage().LoadFromFile(dir.File("missing.jpg"));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("missing.jpg"));
    }
    EXPECT_THROW(TJPEGImage().LoadFromFile(dir.Path()), EFOpenError);

    std::string bmp;
    {
        QImage image = Pattern(20, 10);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "BMP"));
        bmp = bytes.toStdString();
    }
    std::string huge = EncodeJpeg(Pattern(16, 16));
    const size_t sof = FindMarker(huge, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xFD);  // 65000 x 65000
    huge[sof + 6] = huge[sof + 8] = static_cast<char>(0xE8);

    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty file", "", JERR_INPUT_EMPTY},
        {"bitmap file", bmp, JERR_NO_SOI},
        {"text", "hello, world", JERR_NO_SOI},
        {"SOI only", "\xFF\xD8", JERR_NO_IMAGE},
        {"absurd size", huge, JERR_IMAGE_TOO_BIG},
    };
    for (const auto& c : cases) {
        TJPEGImage jpeg;
        EXPECT_EQ(JpegErrorOf([&] { jpeg.LoadFromBytes(c.bytes); }), JpegError(c.code)) << c.what;
        EXPECT_EQ(jpeg.Width(), 0) << c.what;
    }
}

TEST(Jpeg, StretchTakesSourcePixelXTimesSwOverW) {
    const TJPEGImage jpeg = Loaded(EncodeJpeg(Pattern(37, 23)));
    const TBitmap full = DecodeFull(jpeg);
    // The decode itself is faithful: flat colour areas come back close to the pattern.
    const QImage pattern = Pattern(37, 23);
    EXPECT_NEAR(Pixel(full, 0, 12)[0], qRed(pattern.pixel(0, 12)), 12);
    EXPECT_NEAR(Pixel(full, 36, 12)[0], qRed(pattern.pixel(36, 12)), 12);
    for (const auto& [w, h] : {std::pair{37, 23}, {100, 61}, {5, 3}, {1, 1}, {74, 7}, {13, 46}}) {
        const TBitmap out = Stretched(jpeg, w, h);
        ASSERT_EQ(out.Width(), w);
        ASSERT_EQ(out.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(0, std::memcmp(Pixel(out, x, y), Pixel(full, x * 37 / w, y * 23 / h), 3))
                    << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(Jpeg, StretchIntoAnOffsetRectangleClipsToTheBitmap) {
    const TJPEGImage jpeg = Loaded(EncodeJpeg(Pattern(16, 16)));
    const TBitmap full = DecodeFull(jpeg);
    TBitmap target;
    target.SetSize(20, 20);
    const QRect rect(-4, 10, 32, 32);
    jpeg.StretchDraw(target, rect);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t* p = Pixel(target, x, y);
            if (y < 10) {
                EXPECT_EQ(p[0] & p[1] & p[2], 255) << "outside the rectangle stays white at " << x << "," << y;
            } else {
                const int sx = (x + 4) * 16 / 32, sy = (y - 10) * 16 / 32;
                EXPECT_EQ(0, std::memcmp(p, Pixel(full, sx, sy), 3)) << x << "," << y;
            }
        }
}

TEST(Jpeg, SkippingUnusedRowsChangesNoPixel) {
    // Skipped rows must not disturb the upsampling context of the rows read,
    // whatever the chroma sampling and however the target rows fall on iMCU rows.
    std::vector<std::pair<std::string, std::string>> sources = {{"4:2:0", EncodeJpeg(Pattern(48, 700))}};
    if (HaveTools()) {
        TempDir dir;
        dir.Write("p.ppm", Ppm(Pattern(48, 700)));
        for (const auto& [name, options] : {std::pair<std::string, std::string>{"4:2:2", "-sample 2x1"},
                                            {"4:4:0", "-sample 1x2"},
                                            {"4:4:4", "-sample 1x1"},
                                            {"progressive", "-progressive"},
                                            {"restart markers", "-restart 1"}}) {
            ASSERT_TRUE(RunPipeline("cjpeg " + options + " " + dir.File("p.ppm") + " > " + dir.File("o.jpg")));
            sources.emplace_back(name, dir.Read("o.jpg"));
        }
    }
    for (const auto& [name, bytes] : sources) {
        const TJPEGImage jpeg = Loaded(bytes);
        for (int h = 1; h <= 120; ++h) {
            const TBitmap skipped = Stretched(jpeg, 48, h, true);
            const TBitmap read = Stretched(jpeg, 48, h, false);
            ASSERT_EQ(PixelString(skipped.Image()), PixelString(read.Image())) << name << " height " << h;
        }
    }
}

TEST(JpegRecode, StreamingIsTheBitmapPathByteForByte) {
    // One row or column, enlarging far (copies by runs of columns), shrinking
    // (pixel by pixel), the last source column reached, odd sizes.
    const std::pair<int, int> sizes[] = {{1, 1},   {1, 77},   {90, 1},  {61, 45}, {600, 5},
                                         {3, 450}, {47, 173}, {122, 90}, {13, 2}};
    const auto sources = SourcesOf(Pattern(61, 45));
    ASSERT_FALSE(sources.empty());
    for (const auto& [name, bytes] : sources)
        for (const auto& [w, h] : sizes)
            ASSERT_TRUE(Recoded(bytes, w, h) == DrawnAndEncoded(bytes, w, h)) << name << " " << w << "x" << h;
}

TEST(JpegRecode, SkippingUnusedRowsChangesNoByte) {
    const auto sources = SourcesOf(Pattern(24, 300));
    ASSERT_FALSE(sources.empty());
    for (const auto& [name, bytes] : sources)
        for (int h = 1; h <= 70; ++h)
            ASSERT_TRUE(Recoded(bytes, 24, h, true) == Recoded(bytes, 24, h, false)) << name << " height " << h;
}

TEST(JpegRecode, EmptyTargetStartsTheDecoderAndEncodesNothing) {
    const std::string good = EncodeJpeg(Pattern(16, 16));
    const std::string noTables = WithoutSegments(good, 0xDB);
    for (const auto& [w, h] : {std::pair{0, 10}, {10, 0}, {-3, 10}, {0, 0}}) {
        EXPECT_EQ(Recoded(good, w, h), "") << w << "x" << h;
        EXPECT_EQ(Recoded(noTables, w, h), "error " + std::to_string(JERR_NO_QUANT_TABLE)) << w << "x" << h;
    }
}

TEST(JpegRecode, FailuresAfterTheEncoderStartedFreeEverything) {
    // Wider than a JPEG can be: the encoder refuses after the decoder has started.
    const std::string good = EncodeJpeg(Pattern(16, 16));
    EXPECT_EQ(Recoded(good, 70000, 2), "error " + std::to_string(JERR_IMAGE_TOO_BIG));
    // Cut and damaged data: either an error or a whole picture of the asked size.
    const auto expectErrorOrPicture = [](const std::string& bytes, const std::string& what) {
        const std::string out = Recoded(bytes, 23, 9);
        if (out.rfind("error ", 0) == 0) return;
        const TJPEGImage back = Loaded(out);
        EXPECT_EQ(back.Width(), 23) << what;
        EXPECT_EQ(back.Height(), 9) << what;
    };
    for (const auto& [name, bytes] : SourcesOf(Pattern(40, 24)))
        for (size_t n = 0; n < bytes.size(); n += 5) expectErrorOrPicture(bytes.substr(0, n), name + " cut at " + std::to_string(n));
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int k = 0; k < 1 + round % 4; ++k) bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
        expectErrorOrPicture(bad, "damage round " + std::to_string(round));
    }
}

TEST(JpegColours, EveryColourSpaceGivesItsColoursOnEveryDecodePath) {
    // The window's decode (at full size and stretched), the slide.jpg
    // recode and the live viewer's recode (same size, and reduced through
    // scaled decoding and averaging).
    const QImage picture = ColourPatches(128, 64);
    for (const JpegLayout layout : kAllJpegLayouts) {
        const std::string bytes = EncodeJpegAs(picture, layout);
        const TJPEGImage source = Loaded(bytes);
        EXPECT_EQ(source.Grayscale(), layout == JpegLayout::Grey) << LayoutName(layout);
        const std::pair<std::string, std::string> recodes[] = {
            {"slide.jpg", Recoded(bytes, 128, 64)},
            {"slide.jpg stretched", Recoded(bytes, 72, 90)},
            {"live", Fitted(bytes, 1920, 1080)},
            {"live reduced", Fitted(bytes, 50, 50)},
        };
        std::vector<std::pair<std::string, QImage>> outputs = {
            {"window", Stretched(source, 128, 64).Image()},
            {"window stretched", Stretched(source, 200, 30).Image()},
        };
        for (const auto& [path, encoded] : recodes) {
            if (encoded.rfind("error ", 0) == 0) {
                ADD_FAILURE() << LayoutName(layout) << " through " << path << ": " << encoded;
                continue;
            }
            // Every browser shows it: a colour JFIF stream.
            EXPECT_EQ(StoredColourSpace(encoded), JCS_YCbCr) << LayoutName(layout) << " through " << path;
            outputs.emplace_back(path, DecodeBytes(encoded).Image());
        }
        for (const auto& [path, image] : outputs)
            for (int i = 0; i < static_cast<int>(PatchColours().size()); ++i) {
                const QColor expected = ColourIn(layout, PatchColours()[i]);
                const QColor got = image.pixelColor(PatchCentre(i, image.width(), image.height()));
                EXPECT_TRUE(Near(got, expected, 8)) << LayoutName(layout) << " through " << path << ", patch " << i << ": "
                                                 << got.name().toStdString() << " for " << expected.name().toStdString();
            }
    }
}

TEST(JpegFit, BadStreamsAndBoxesGiveAnErrorAndFreeEverything) {
    // Run under the sanitizers, this shows that no error path leaks or
    // touches freed memory, whether the stream fails in its header, once
    // decoding has started, or not at all.
    const std::string good = EncodeJpeg(Pattern(40, 24));
    EXPECT_EQ(Fitted(good, 0, 100), "error " + std::to_string(JERR_EMPTY_IMAGE));
    EXPECT_EQ(Fitted(WithoutSegments(good, 0xDB), 20, 20), "error " + std::to_string(JERR_NO_QUANT_TABLE));
    // A picture fits the box by the size its (possibly damaged) header names.
    const auto expectErrorOrPicture = [](const std::string& bytes, const std::string& what) {
        const std::string out = Fitted(bytes, 23, 23);
        if (out.rfind("error ", 0) == 0) return;
        const TJPEGImage source = Loaded(bytes), back = Loaded(out);
        int width = 0, height = 0;
        JpegFitSize(source.Width(), source.Height(), 23, 23, &width, &height);
        EXPECT_EQ(back.Width(), width) << what;
        EXPECT_EQ(back.Height(), height) << what;
    };
    for (const auto& [name, bytes] : SourcesOf(Pattern(40, 24)))
        for (size_t n = 0; n < bytes.size(); n += 5) expectErrorOrPicture(bytes.substr(0, n), name + " cut at " + std::to_string(n));
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int k = 0; k < 1 + round % 4; ++k) bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
        expectErrorOrPicture(bad, "damage round " + std::to_string(round));
    }
}

TEST(Jpeg, ToImageDecodesAtFullSizeSoCanvasesDrawIt) {
    const TJPEGImage jpeg = Loaded(EncodeJpeg(Pattern(37, 23)));
    const QImage image = jpeg.ToImage();
    EXPECT_EQ(PixelString(image), PixelString(DecodeFull(jpeg).Image()));
    TBitmap target;
    target.SetSize(37, 23);
    {
        TCanvas canvas(target);
        canvas.Draw(0, 0, jpeg);
    }
    EXPECT_EQ(PixelString(target.Image()), PixelString(image));
    EXPECT_TRUE(TJPEGImage().ToImage().isNull());
    EXPECT_EQ(JpegErrorOf([] { Loaded(WithoutSegments(EncodeJpeg(Pattern(16, 16)), 0xDB)).ToImage(); }),
              JpegError(JERR_NO_QUANT_TABLE));
}

TEST(Jpeg, GrayscaleIsQuantisedTo236Levels) {
    if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs or netpbm missing";
    TempDir dir;
    // A smooth ramp over all 256 levels: without quantisation every level would appear.
    QImage ramp(256, 64, QImage::Format_RGB888);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) ramp.setPixel(x, y, qRgb(x, x, x));
    dir.Write("ramp.ppm", Ppm(ramp));
    ASSERT_TRUE(RunPipeline("cjpeg -grayscale -quality 100 " + dir.File("ramp.ppm") + " > " + dir.File("g.jpg")));
    const TBitmap out = DecodeFull(Loaded(dir.Read("g.jpg")));
    std::set<int> levels;
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
            const uint8_t* p = Pixel(out, x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
            levels.insert(p[0]);
        }
    EXPECT_LE(levels.size(), 236u);
    EXPECT_GT(levels.size(), 200u);
    // Same picture as libjpeg's own quantiser in djpeg gives.
    ASSERT_TRUE(RunPipeline("djpeg -dct int -colors 236 -ppm " + dir.File("g.jpg") + " | ppmtoppm > " +
                            dir.File("g.ppm")));
    EXPECT_EQ(Ppm(out.Image()), dir.Read("g.ppm"));
}

TEST(Jpeg, EncodeAssignedBitmap) {
    TBitmap bitmap(Pattern(50, 30));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    EXPECT_EQ(jpeg.CompressionQuality(), 90);
    const std::string q90 = jpeg.SaveToBytes();
    jpeg.SetCompressionQuality(25);
    const std::string q25 = jpeg.SaveToBytes();
    EXPECT_LT(q25.size(), q90.size());
    const TJPEGImage back = Loaded(q90);
    EXPECT_EQ(back.Width(), 50);
    EXPECT_EQ(back.Height(), 30);
    EXPECT_NEAR(Pixel(DecodeFull(back), 1, 15)[0], Pixel(bitmap, 1, 15)[0], 12);

    // An assigned bitmap also draws, and a zero-size one encodes to nothing.
    TBitmap copy;
    copy.SetSize(50, 30);
    jpeg.StretchDraw(copy, QRect(0, 0, 50, 30));
    EXPECT_EQ(PixelString(copy.Image()), PixelString(bitmap.Image()));
    for (const auto& [w, h] : {std::pair{0, 10}, {10, 0}, {0, 0}}) {
        TBitmap empty;
        empty.SetSize(w, h);
        jpeg.Assign(empty);
        EXPECT_EQ(jpeg.SaveToBytes(), "");
    }
}

TEST(Jpeg, SaveToFileReplacesAtomically) {
    TempDir dir;
    dir.Write("out.jpg", "old");
    TJPEGImage jpeg;
    jpeg.Assign(TBitmap(Pattern(8, 8)));
    jpeg.SaveToFile(dir.File("out.jpg"));
    EXPECT_EQ(dir.Read("out.jpg"), jpeg.SaveToBytes());
    try {
        jpeg.SaveToFile(dir.File("no/such/folder.jpg"));
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + dir.File("no/such/folder.jpg"));
    }
}

TEST(Jpeg, DecodeErrorAfterAGoodHeader) {
    // Without quantisation tables the header still reads; decoding fails.
    const TJPEGImage jpeg = Loaded(WithoutSegments(EncodeJpeg(Pattern(16, 16)), 0xDB));
    EXPECT_EQ(jpeg.Width(), 16);
    EXPECT_EQ(JpegErrorOf([&] { Stretched(jpeg, 8, 8); }), JpegError(JERR_NO_QUANT_TABLE));
}

TEST(Jpeg, TruncatedAndCorruptStreamsNeverCrash) {
    const std::string good = EncodeJpeg(Pattern(40, 24));
    const size_t scan = FindMarker(good, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const size_t data = scan + 2 + ((static_cast<uint8_t>(good[scan + 2]) << 8) | static_cast<uint8_t>(good[scan + 3]));
    // Every truncation: inside the header it is an error, inside the scan
    // data libjpeg warns and draws what it has.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        const std::string error = JpegErrorOf([&] { Stretched(Loaded(cut), 30, 20); });
        // (Cut within the scan header's last bytes, libjpeg reads the fake
        // end marker it appends as their values: either outcome is fine.)
        if (n < scan + 6) {
            EXPECT_NE(error, "") << "cut at " << n;
        } else if (n >= data) {
            EXPECT_EQ(error, "") << "cut at " << n;
        }
        if (!error.empty()) {
            EXPECT_EQ(error.rfind("JPEG error #", 0), 0u) << error;
        }
    }
    // Random byte damage: a picture of the right size or a JPEG error.
    std::mt19937 random(4);
    for (int round = 0; round < 400; ++round) {
        std::string bad = good;
        for (int k = 0; k < 1 + round % 4; ++k)
            bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
        try {
            const TBitmap out = Stretched(Loaded(bad), 30, 20);
            EXPECT_EQ(out.Width(), 30);
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u);
        }
    }
}

TEST(Bitmap, AbsurdSizeIsRefusedAndKeepsTheOldSize) {
    TBitmap bitmap;
    bitmap.SetSize(10, 10);
    EXPECT_THROW(bitmap.SetSize(100000, 100000), EOutOfResources);
    EXPECT_EQ(bitmap.Width(), 10);
    EXPECT_EQ(bitmap.Height(), 10);
}
