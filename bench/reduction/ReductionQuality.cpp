// reduction-quality [--examples DIR] [--variants LIST] [--detail]
// reduction-quality --same-as-shim [--examples DIR]
//
// Bytes and PSNR of the live renditions' reduction, the old one (whole
// decoded pixels averaged after libjpeg's n/8 decode, at the live settings:
// quality 85, 4:4:4) against JpegFitRecode as it is (the tent filter, or
// libjpeg's scaled decoding alone for exact eighths) in each variant of
// LIST: MARGIN:QUALITY pairs, the decode margin a number or "full"
// (default 1:85,2:85,3:85,full:85). PSNR is taken against the
// source JPEG decoded at full size and reduced in double precision by the
// same tent (tests/platform/TentReference.h), and against an exact area
// average (each source pixel weighted by how much of it the target pixel
// covers), a reference that is neither filter. For talk slides also over
// the footer band (18 px text), the smallest print every slide has.
//
// Pictures, per kind: ten talk slides and six photographs at 1920x1080
// (bench/audience/TalkSlides.h; four with light sensor noise, two with the
// heavy noise of the history benchmark), reduced as phones get them (1280 and 800
// wide from the live version, quality 85 4:4:4) and as the phone remote
// gets them (960 and 320 boxes from the slide file, Qt quality 92 4:2:0);
// two 4000x3000 photographs into the live box (1920x1080); and the example
// slides (1024x768) when --examples names their folder.
//
// With --same-as-shim it only counts the pictures for which the old
// reduction here gives the same bytes as JpegFitRecode with its defaults:
// built against the shim before the tent filter (bench/README.md), all.
#include <QGuiApplication>
#include <QBuffer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files.h"
#include "JpegShim.h"
#include "LiveRendition.h"
#include "OldReduction.h"
#include "TalkSlides.h"
#include "TentReference.h"

namespace {

using tentreference::Picture;
using tentreference::Taps;

constexpr int kFullDecode = 1000;  // a margin no reduction here reaches: always the full-size decode

std::string SlideFile(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes.toStdString();
}

struct Rows : JpegRowSink {
    QImage image;
    int next = 0;
    int NextRow() noexcept override { return next; }
    void Row(const uint8_t* samples, int components, uint8_t* const*) noexcept override {
        uchar* out = image.scanLine(next++);
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < 3; ++c) out[3 * x + c] = samples[components * x + (components == 3 ? c : 0)];
    }
};

QImage Decode(const std::string& jpeg) {
    JpegHeaderInfo info;
    JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &info);
    Rows rows;
    rows.image = QImage(info.width, info.height, QImage::Format_RGB888);
    JpegDecodeRows(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), {}, rows);
    return rows.image;
}

// Each source pixel weighted by the part of it the target pixel covers.
std::vector<Taps> AreaTaps(int sourceSize, int targetSize) {
    const double scale = static_cast<double>(sourceSize) / targetSize;
    std::vector<Taps> all(static_cast<size_t>(targetSize));
    for (int t = 0; t < targetSize; ++t) {
        const double begin = t * scale, end = (t + 1) * scale;
        Taps& taps = all[static_cast<size_t>(t)];
        taps.first = static_cast<int>(std::floor(begin));
        for (int s = taps.first; s < end && s < sourceSize; ++s)
            taps.weights.push_back((std::min<double>(s + 1, end) - std::max<double>(s, begin)) / scale);
    }
    return all;
}

struct Variant {
    int margin, quality;  // margin 0: the shim's own
};

// The decode margin of the shim built against, which the shim before the
// tent filter did not have (templates, so that its absence is no error).
template <class Options>
constexpr bool kHasMargin = requires(Options o) { o.decodeMargin; };

template <class Options>
void SetMargin(Options& options, int margin) {
    if constexpr (kHasMargin<Options>) options.decodeMargin = margin;
}

std::string NewFitRecode(const std::string& jpeg, PictureSize box, Variant v) {
    JpegFitOptions options;
    options.boxWidth = box.width;
    options.boxHeight = box.height;
    options.quality = v.quality;
    options.fullChroma = kLiveFullChroma;
    if (v.margin > 0) SetMargin(options, v.margin);
    JpegBuffer out;
    int width = 0, height = 0;
    if (JpegFitRecode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), options, &out, &width, &height) != 0)
        return {};
    std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
    std::free(out.data);
    return bytes;
}

struct Case {
    std::string kind, name, target;
    std::string source;
    PictureSize box;
    bool footer;  // a talk slide: its footer band is measured too
};

struct Measure {
    double bytes = 0, tent = 0, area = 0, footer = 0;
};

struct Result {
    Measure old;
    std::vector<Measure> fresh;  // one per variant
};

Measure MeasureOf(const std::string& rendition, const Picture& tent, const Picture& area, bool footer) {
    const QImage got = Decode(rendition);
    Measure m;
    m.bytes = static_cast<double>(rendition.size());
    m.tent = tentreference::Psnr(got, tent);
    m.area = tentreference::Psnr(got, area);
    if (footer) {
        const int top = 1015 * got.height() / kSlideHeight, bottom = 1060 * got.height() / kSlideHeight;
        m.footer = tentreference::Psnr(got, tent, QRect(0, top, got.width(), bottom - top));
    }
    return m;
}

std::vector<Case> Cases(const std::string& examples) {
    std::vector<Case> cases;
    const auto phoneAndRemote = [&](const std::string& kind, const std::string& name, const QImage& picture,
                                    bool footer) {
        const std::string live = LiveJpeg(picture), file = SlideFile(picture);
        for (int width : {1280, 800})
            cases.push_back({kind, name, "phone " + std::to_string(width), live, {width, 4320}, footer});
        for (int width : {960, 320})
            cases.push_back({kind, name, "remote " + std::to_string(width), file, {width, width}, footer});
    };
    for (int n = 0; n < kTalkLayouts; ++n)
        phoneAndRemote("talk slides", "slide " + std::to_string(n + 1), PaintTalkSlide(n, kTalkLayouts), true);
    for (int seed = 0; seed < 6; ++seed) {
        const int noise = seed < 4 ? 6 : kHeavyPhotoNoise;
        phoneAndRemote("photographs", "photo " + std::to_string(seed), PaintPhoto(seed, 1920, 1080, noise), false);
    }
    for (int seed = 0; seed < 2; ++seed) {
        const QImage photo = PaintPhoto(seed + 10, 4000, 3000, 16).convertToFormat(QImage::Format_RGB888);
        cases.push_back({"photographs 4000x3000", "photo " + std::to_string(seed), "live 1920x1080", SlideFile(photo),
                         kDefaultLiveBox, false});
    }
    if (examples.empty()) return cases;
    const std::string kind = "example slides 1024x768";
    for (int n = 1; n <= 5; ++n) {
        const std::string file = ReadWholeFile(examples + "/Slide" + std::to_string(n) + ".jpg");
        const std::string name = "Slide" + std::to_string(n);
        cases.push_back({kind, name, "phone 800", RenditionOfJpegBytes(file, kDefaultLiveBox), {800, 4320}, false});
        for (int width : {960, 320})
            cases.push_back({kind, name, "remote " + std::to_string(width), file, {width, width}, false});
    }
    return cases;
}

std::string Db(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", value);
    return text;
}

std::string VariantName(Variant v) {
    return "margin " + (v.margin >= kFullDecode ? std::string("full") : std::to_string(v.margin)) + ", quality " +
           std::to_string(v.quality);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string examples;
    std::vector<Variant> variants = {{1, 85}, {2, 85}, {3, 85}, {kFullDecode, 85}};
    bool detail = false, sameAsShim = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--examples" && i + 1 < argc) examples = argv[++i];
        else if (arg == "--detail") detail = true;
        else if (arg == "--same-as-shim") sameAsShim = true;
        else if (arg == "--variants" && i + 1 < argc) {
            variants.clear();
            for (const QString& v : QString(argv[++i]).split(',')) {
                const QStringList parts = v.split(':');
                if (parts.size() != 2) return 2;
                variants.push_back({parts[0] == "full" ? kFullDecode : parts[0].toInt(), parts[1].toInt()});
            }
        } else {
            std::fprintf(stderr, "usage: reduction-quality [--examples DIR] [--variants 2:85,full:85] [--detail]\n");
            return 2;
        }
    }

    if (sameAsShim) {
        const Variant shim{0, kLiveQuality};
        int same = 0, all = 0;
        for (const Case& c : Cases(examples)) {
            const std::string old = OldFitRecode(c.source, c.box, kLiveQuality, kLiveFullChroma);
            const bool equal = old == NewFitRecode(c.source, c.box, shim);
            same += equal;
            ++all;
            if (detail)
                std::printf("%s, %s, %s: %s\n", c.kind.c_str(), c.name.c_str(), c.target.c_str(), equal ? "same" : "differ");
        }
        std::printf("the same bytes for %d of %d pictures\n", same, all);
        return 0;
    }

    std::vector<std::pair<std::string, std::string>> order;  // (kind, target) as first met
    std::map<std::pair<std::string, std::string>, std::vector<Result>> results;
    for (const Case& c : Cases(examples)) {
        const Picture source = tentreference::FromImage(Decode(c.source));
        int tw = 0, th = 0;
        JpegFitSize(source.width, source.height, c.box.width, c.box.height, &tw, &th);
        const Picture tent = tentreference::Reduced(source, tw, th);
        const Picture area =
            tentreference::ReducedBy(source, AreaTaps(source.width, tw), AreaTaps(source.height, th));
        Result r;
        r.old = MeasureOf(OldFitRecode(c.source, c.box, kLiveQuality, kLiveFullChroma), tent, area, c.footer);
        for (const Variant& v : variants)
            r.fresh.push_back(MeasureOf(NewFitRecode(c.source, c.box, v), tent, area, c.footer));
        if (detail) {
            std::printf("%s, %s, %s (%dx%d): old %.0f B %.2f/%.2f dB", c.kind.c_str(), c.name.c_str(),
                        c.target.c_str(), tw, th, r.old.bytes, r.old.tent, r.old.area);
            for (size_t i = 0; i < variants.size(); ++i)
                std::printf("; %s %.0f B %.2f/%.2f dB", VariantName(variants[i]).c_str(), r.fresh[i].bytes,
                            r.fresh[i].tent, r.fresh[i].area);
            std::printf("\n");
        }
        const auto key = std::make_pair(c.kind, c.target);
        if (!results.count(key)) order.push_back(key);
        results[key].push_back(r);
    }

    std::printf("\n| pictures | rendition | filter | bytes (mean) | PSNR vs tent | gain (least) | vs area | gain |"
                " footer vs tent |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& key : order) {
        const std::vector<Result>& rs = results[key];
        const double n = static_cast<double>(rs.size());
        const auto mean = [&](auto pick) {
            Measure m;
            for (const Result& r : rs) {
                const Measure& one = pick(r);
                m.bytes += one.bytes / n;
                m.tent += one.tent / n;
                m.area += one.area / n;
                m.footer += one.footer / n;
            }
            return m;
        };
        const Measure old = mean([](const Result& r) -> const Measure& { return r.old; });
        const bool footer = old.footer > 0;
        std::printf("| %s (%d) | %s | old | %.1f KB | %s | | %s | | %s |\n", key.first.c_str(), static_cast<int>(n),
                    key.second.c_str(), old.bytes / 1000, Db(old.tent).c_str(), Db(old.area).c_str(),
                    footer ? Db(old.footer).c_str() : "");
        for (size_t i = 0; i < variants.size(); ++i) {
            const Measure m = mean([i](const Result& r) -> const Measure& { return r.fresh[i]; });
            double least = 1e9;
            for (const Result& r : rs) least = std::min(least, r.fresh[i].tent - r.old.tent);
            std::printf("| | | new, %s | %.1f KB (%+.1f%%) | %s | %+.2f (%+.2f) | %s | %+.2f | %s |\n",
                        VariantName(variants[i]).c_str(), m.bytes / 1000, 100 * (m.bytes / old.bytes - 1),
                        Db(m.tent).c_str(), m.tent - old.tent, least, Db(m.area).c_str(), m.area - old.area,
                        footer ? Db(m.footer).c_str() : "");
        }
    }
    return 0;
}
