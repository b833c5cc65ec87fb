// Reading slides with Tesseract: the character error rate on painted slides
// of known text, boxes where the words are drawn, web addresses made links,
// and what happens without the language data.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "SlideOcr.h"
#include "TestSupport.h"
#include "TextFixtures.h"

namespace {

std::string Normalised(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

size_t Levenshtein(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

struct OcrCase {
    const char* name;
    fixture::Slide slide;
    double maxCer = 0.02;  // text of 24 px and up; smaller or barely visible text is allowed more
};

fixture::Slide WithPhoto(fixture::Slide slide, QRect photo) {
    slide.photo = photo;
    return slide;
}

fixture::Slide Styled(fixture::Slide slide, bool bold, bool italic, int titlePixels = 0) {
    slide.bold = bold;
    slide.italic = italic;
    slide.titlePixels = titlePixels;
    return slide;
}

const QColor kBlack(0x10, 0x10, 0x10), kWhite(Qt::white), kNavy(0x12, 0x24, 0x4a), kCream(0xfb, 0xf5, 0xe6),
    kCharcoal(0x22, 0x26, 0x2e), kGrey(0xe8, 0xe8, 0xe8), kYellow(0xff, 0xe0, 0x80);

std::vector<OcrCase> OcrCases() {
    return {
        {"Sans24DarkOnWhite",
         {"Liberation Sans", 24, kBlack, kWhite,
          {"The quarterly report shows steady growth in every region we serve.",
           "Costs fell by twelve percent after the new suppliers joined in March.",
           "Next steps: hire two engineers, open the Berlin office, review prices."}}},
        {"Serif32DarkOnCream",
         {"Liberation Serif", 32, kNavy, kCream,
          {"Why measure before you optimise", "Profiles show where the time goes",
           "Guesses are often wrong about hot paths", "Small fixes can double the speed"}}},
        {"Sans48LightOnNavy",
         {"Liberation Sans", 48, kWhite, kNavy, {"Welcome to the annual meeting", "Questions are welcome at any time"}}},
        {"Mono28LightOnCharcoal",
         {"Liberation Mono", 28, kGrey, kCharcoal,
          {"def area(width, height):", "    if width < 0:", "        raise ValueError(width)",
           "    return width * height"}}},
        {"Sans24LightOnCharcoal",
         {"Liberation Sans", 24, kYellow, kCharcoal,
          {"Light text on a dark background is read after the picture is inverted.",
           "Numbers such as 2026, 48.5 and 1920x1080 must come through intact."}}},
        {"Serif40DarkOnGrey",
         {"Liberation Serif", 40, kCharcoal, kGrey, {"Chapter three: the river", "A journey of nine hundred miles"}}},
        {"Title64Body28Sans",
         Styled({"Liberation Sans", 28, kBlack, kWhite,
                 {"Results of the field study", "Forty schools took part over two years",
                  "Reading scores rose in thirty-one of them", "Teachers asked for shorter weekly tests"}},
                false, false, 64)},
        {"SansBold36OnYellow",
         Styled({"Liberation Sans", 36, kBlack, kYellow, {"Safety first: wear gloves", "Report every incident by phone"}},
                true, false)},
        {"SerifItalic32",
         Styled({"Liberation Serif", 32, kNavy, kWhite,
                 {"The best way to predict the future", "is to invent it, as the saying goes"}},
                false, true)},
        {"Sans28BesideAPhoto",
         WithPhoto({"Liberation Sans", 28, kBlack, kWhite,
                    {"The harbour at dawn", "Seen from the old lighthouse", "Boats leave before sunrise",
                     "The market opens at seven"}},
                   QRect(1000, 100, 820, 880))},
        {"Sans44CaptionOverAPhoto", [] {
             fixture::Slide slide{"Liberation Sans", 44, kWhite, kBlack, {"The harbour at dawn, seen from the old lighthouse"}};
             slide.photo = QRect(0, 0, 1920, 1080);
             slide.band = QColor(0, 0, 0, 160);
             slide.top = 960;
             return slide;
         }()},
        {"Sans20Small",
         {"Liberation Sans", 20, kBlack, kWhite,
          {"Footnotes and sources are often set in small type at the bottom.",
           "They should still be found by a search in the handout."}},
         0.05},
        {"Sans12Tiny",
         {"Liberation Sans", 12, kBlack, kWhite,
          {"Tiny print at twelve pixels is below what slides should use.", "Its errors show what the measure finds."}},
         0.5},
        {"Sans32LowContrast",
         {"Liberation Sans", 32, QColor(0x80, 0x80, 0x80), QColor(0xc0, 0xc0, 0xc0),
          {"Grey on grey is hard to read", "for people and for machines"}}},
        {"Sans32VeryLowContrast",
         {"Liberation Sans", 32, QColor(0x90, 0x90, 0x90), QColor(0xb0, 0xb0, 0xb0),
          {"Grey on grey is hard to read", "for people and for machines"}},
         0.05},
        {"Serif16Small",
         {"Liberation Serif", 16, kBlack, kWhite,
          {"Smaller print such as copyright lines is read less reliably.", "Photo credits: the city archive, 1998."}},
         0.10},
    };
}

std::string Expected(const fixture::Slide& slide) {
    std::string text;
    for (const QString& line : slide.lines) text += line.toStdString() + "\n";
    return Normalised(text);
}

class SlideOcrRead : public ::testing::TestWithParam<OcrCase> {};

TEST_P(SlideOcrRead, ReadsPaintedSlidesWithFewErrors) {
    const fixture::Slide& slide = GetParam().slide;
    ASSERT_EQ(QFontInfo(fixture::LineFont(slide, 1)).family(), slide.family) << "fonts-liberation2 is missing";
    std::vector<QPoint> baselines;
    const std::string jpeg = fixture::Jpeg(fixture::Paint(slide, &baselines));
    ASSERT_FALSE(jpeg.empty());
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    const SlideText text = ocr.Read(jpeg);
    const std::string expected = Expected(slide);
    const std::string read = Normalised(PlainText(text));
    const double cer = static_cast<double>(Levenshtein(read, expected)) / expected.size();
    std::cout << "CER " << GetParam().name << ": " << cer * 100 << "% (" << Levenshtein(read, expected) << " of "
              << expected.size() << " characters)\n";
    RecordProperty("cer_percent", std::to_string(cer * 100));
    EXPECT_LT(cer, GetParam().maxCer) << "read: " << read << "\nexpected: " << expected;
    ASSERT_EQ(text.lines.size(), slide.lines.size()) << PlainText(text);
    // Each line's first word sits where it was drawn: its ink from the
    // baseline up, starting at the line's left edge plus any leading spaces.
    for (size_t i = 0; i < slide.lines.size(); ++i) {
        SCOPED_TRACE(slide.lines[i].toStdString());
        const QFontMetrics metrics(fixture::LineFont(slide, i));
        const QString line = slide.lines[i];
        const qsizetype firstChar = line.size() - line.trimmed().size() > 0 ? line.indexOf(line.trimmed()) : 0;
        const QString firstWord = line.trimmed().section(' ', 0, 0);
        const QRect ink = metrics.tightBoundingRect(firstWord).translated(
            baselines[i] + QPoint(metrics.horizontalAdvance(line.left(firstChar)), 0));
        const TextBox box = text.lines[i].words.at(0).box;
        // Over a photograph a word's box may take in a speckle touching it.
        const double slack = slide.photo.intersects(ink) ? 10 : 4;
        EXPECT_NEAR(box.x * 1920, ink.left(), slack);
        EXPECT_NEAR((box.x + box.width) * 1920, ink.right(), slack + 2);
        EXPECT_NEAR(box.y * 1080, ink.top(), slack);
        EXPECT_NEAR((box.y + box.height) * 1080, ink.bottom(), slack);
    }
}

INSTANTIATE_TEST_SUITE_P(Slides, SlideOcrRead, ::testing::ValuesIn(OcrCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlideOcr, CodeKeepsItsIndentation) {
    const fixture::Slide slide{"Liberation Mono", 28, kBlack, kWhite,
                               {"for item in items:", "    if item.ready:", "        send(item)",
                                "    else:", "        keep(item)", "print(len(items))"}};
    // The same under a title in a proportional font, as a slide shows code.
    fixture::Slide titled = slide;
    titled.lines.insert(titled.lines.begin(), {"Sending the items", ""});
    titled.titlePixels = 56;
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    for (const auto& [painted, expected] : {std::pair{slide, std::vector<int>{0, 4, 8, 4, 8, 0}},
                                            std::pair{titled, std::vector<int>{0, 0, 4, 8, 4, 8, 0}}}) {
        const SlideText text = ocr.Read(fixture::Jpeg(fixture::Paint(painted)));
        std::vector<int> indents;
        for (const SlideLine& line : text.lines) indents.push_back(line.indent);
        EXPECT_EQ(indents, expected) << PlainText(text);
    }
}

TEST(SlideOcr, ProseLinesHaveNoIndentAndBlankLinesEndParagraphs) {
    const fixture::Slide slide{"Liberation Sans", 32, kBlack, kWhite,
                               {"Morning session", "", "Coffee is served in the hall", "Talks start at nine sharp",
                                "", "Lunch at noon"}};
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    const SlideText text = ocr.Read(fixture::Jpeg(fixture::Paint(slide)));
    EXPECT_EQ(PlainText(text), "Morning session\n\nCoffee is served in the hall\nTalks start at nine sharp\n\nLunch at noon\n");
}

TEST(SlideOcr, WebAddressesBecomeLinksOverTheirWords) {
    const fixture::Slide slide{"Liberation Sans", 36, kBlack, kWhite,
                               {"Slides at https://example.org/talk today", "More on www.example.com/news", "Plain words"}};
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    const SlideText text = ocr.Read(fixture::Jpeg(fixture::Paint(slide)));
    ASSERT_EQ(text.links.size(), 2u) << PlainText(text);
    EXPECT_EQ(text.links[0].uri, "https://example.org/talk");
    EXPECT_EQ(text.links[1].uri, "https://www.example.com/news");
    ASSERT_GE(text.lines.size(), 2u);
    ASSERT_EQ(text.lines[0].words.size(), 4u);
    EXPECT_EQ(text.links[0].box, text.lines[0].words[2].box);
    EXPECT_EQ(text.links[1].box, text.lines[1].words[2].box);
}

TEST(SlideOcr, APictureWithoutTextOrNoPictureGivesNothing) {
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    QImage plain(1920, 1080, QImage::Format_RGB32);
    plain.fill(kCream);
    EXPECT_TRUE(ocr.Read(fixture::Jpeg(plain)).Empty());
    const std::string jpeg = fixture::Jpeg(fixture::Paint(OcrCases()[0].slide));
    for (const std::string& broken : {std::string(), std::string("not a picture"), jpeg.substr(0, 20)})
        EXPECT_TRUE(ocr.Read(broken).Empty());
    // A stream cut short still decodes (libjpeg fills the rest), and reads.
    EXPECT_FALSE(ocr.Read(jpeg.substr(0, jpeg.size() * 3 / 4)).Empty());
}

TEST(SlideOcr, CancelledRecognitionGivesNothing) {
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    const std::string jpeg = fixture::Jpeg(fixture::Paint(OcrCases()[0].slide));
    int asked = 0;
    EXPECT_TRUE(ocr.Read(jpeg, [&] { return ++asked > 3; }).Empty());
    EXPECT_GT(asked, 3);
    // The recogniser reads the next picture as before.
    EXPECT_FALSE(ocr.Read(jpeg, [] { return false; }).Empty());
}

int Threads() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}

TEST(SlideOcr, RecognitionStartsNoThreads) {
    SlideOcr ocr("eng");
    ASSERT_TRUE(ocr.Ready()) << ocr.Problem();
    const std::string jpeg = fixture::Jpeg(fixture::Paint(OcrCases()[0].slide));
    const int before = Threads();
    EXPECT_FALSE(ocr.Read(jpeg).Empty());
    EXPECT_EQ(Threads(), before);
}

struct MissingCase {
    const char* languages;
    const char* says;  // in the problem line
};

class SlideOcrMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(SlideOcrMissing, IsNotReadyAndSaysHowToAddTheLanguage) {
    SlideOcr ocr(GetParam().languages);
    EXPECT_FALSE(ocr.Ready());
    const std::string problem = ocr.Problem();
    EXPECT_EQ(problem.rfind("No text from pictures: ", 0), 0u) << problem;
    EXPECT_NE(problem.find(GetParam().says), std::string::npos) << problem;
    EXPECT_NE(problem.find("OcrLanguages"), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    EXPECT_TRUE(ocr.Read(fixture::Jpeg(fixture::Paint(OcrCases()[0].slide))).Empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, SlideOcrMissing,
                         ::testing::Values(MissingCase{"xxx", "tesseract-ocr-xxx"},
                                           MissingCase{"eng+xxx", "tesseract-ocr-xxx"},
                                           MissingCase{"yyy+eng+zzz", "tesseract-ocr-yyy tesseract-ocr-zzz"},
                                           MissingCase{"../etc", "not names"}, MissingCase{"", "not names"},
                                           MissingCase{"eng+", "not names"}, MissingCase{"eng++deu", "not names"},
                                           MissingCase{"eng deu", "not names"}, MissingCase{"/tmp/eng", "not names"},
                                           MissingCase{"eng\ndeu\r", "eng?deu?"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SlideOcr, LanguageNamesAreCheckedBeforeTheyBecomeFileNames) {
    for (const char* valid : {"eng", "eng+deu", "chi_sim", "eng+chi_tra+X9"}) EXPECT_TRUE(ValidOcrLanguages(valid)) << valid;
    for (const char* invalid : {"", "+", "eng+", "+eng", "eng++deu", "../eng", "eng.deu", "eng/deu", "eng deu", "ü"})
        EXPECT_FALSE(ValidOcrLanguages(invalid)) << invalid;
}

TEST(SlideOcr, DamagedLanguageDataIsAProblemNotACrash) {
    const TempDir dir;
    dir.Write("bad.traineddata", std::string(4096, 'x'));
    std::filesystem::copy_file(OcrDataFolder() + "/eng.traineddata", dir.File("eng.traineddata"));
    const char* before = std::getenv("TESSDATA_PREFIX");
    const std::string saved = before ? before : "";
    setenv("TESSDATA_PREFIX", dir.Path().c_str(), 1);
    {
        SlideOcr bad("bad");
        EXPECT_FALSE(bad.Ready());
        EXPECT_NE(bad.Problem().find("could not load"), std::string::npos) << bad.Problem();
        SlideOcr good("eng");
        EXPECT_TRUE(good.Ready()) << good.Problem();
    }
    if (before) setenv("TESSDATA_PREFIX", saved.c_str(), 1); else unsetenv("TESSDATA_PREFIX");
}

}  // namespace
