// The text of each picture the talk shows, read behind its picture: slides
// by OCR, a deck's page from its PDF, the screen only once it stayed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "../text/TextFixtures.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "SlideText.h"
#include "TalkText.h"
#include "TestSupport.h"

namespace {

// The worker's lowest priority is its own test's matter; on a test machine
// whose cores are busy with other tests it would leave these waiting.
constexpr bool kUsualPriority = false;

std::string Slide(const QString& line) {
    return fixture::Jpeg(fixture::Paint({"Liberation Sans", 64, Qt::black, Qt::white, {line}}));
}

class TalkTextTest : public ::testing::Test {
protected:
    // The text kept for `version`, once it came.
    std::optional<SlideText> TextOf(const std::string& version, int* slide = nullptr) {
        if (!PumpUntil([&] { return hub.HasText(version); }, std::chrono::seconds(90))) return std::nullopt;
        const auto json = hub.Find(TextName(version));
        if (slide) *slide = std::stoi(json->substr(json->find("\"slide\":") + 8));
        return ParseSlideTextJson(*json);
    }

    LiveHub hub{nullptr};
    TextSource source;
};

}  // namespace

TEST_F(TalkTextTest, ASlideIsReadAfterItsPictureAndADeckPageFromItsPdf) {
    TalkText text(hub, "eng", [this] { return source; }, kUsualPriority);
    source = {.slide = 3};
    const std::string picture = Slide("Reading slides aloud");
    hub.Publish(picture);
    EXPECT_FALSE(hub.HasText(VersionOf(picture))) << "the picture goes out first; its text follows";
    int slide = 0;
    const auto read = TextOf(VersionOf(picture), &slide);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(FirstLine(*read), "Reading slides aloud");
    EXPECT_EQ(slide, 3);

    // A deck's page: the words come from the PDF, not from its picture.
    TempDir dir;
    dir.Write("deck.pdf", fixture::Pdf({{.content = "BT /F1 30 Tf 60 300 Td (Words of the page) Tj ET"}}));
    source = {.pdf = dir.File("deck.pdf"), .page = 0, .slide = 1};
    const std::string page = Slide("Words of the picture");
    hub.Publish(page);
    const auto fromPdf = TextOf(VersionOf(page), &slide);
    ASSERT_TRUE(fromPdf.has_value());
    EXPECT_EQ(FirstLine(*fromPdf), "Words of the page");
    EXPECT_EQ(slide, 1);
}

TEST_F(TalkTextTest, TheScreenIsReadOnlyOnceItStayed) {
    TalkText text(hub, "eng", [this] { return source; }, kUsualPriority);
    source = {.screen = true};
    const std::string passing = Slide("A window moving past"), staying = Slide("The screen that stayed");
    hub.Publish(passing);
    PumpFor(std::chrono::milliseconds(300));
    hub.Publish(staying);
    const auto read = TextOf(VersionOf(staying));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(FirstLine(*read), "The screen that stayed");
    EXPECT_FALSE(hub.HasText(VersionOf(passing))) << "shown for less than the delay: never read";
}

TEST_F(TalkTextTest, WithoutOcrAPictureGetsNoWordsButADeckPageDoes) {
    TalkText text(hub, "", [this] { return source; }, kUsualPriority);
    source = {.slide = 1};
    const std::string picture = Slide("Not read at all");
    hub.Publish(picture);
    const auto none = TextOf(VersionOf(picture));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->lines.empty());

    TempDir dir;
    dir.Write("deck.pdf", fixture::Pdf({{.content = "BT /F1 30 Tf 60 300 Td (Still read) Tj ET"}}));
    source = {.pdf = dir.File("deck.pdf"), .page = 0, .slide = 2};
    const std::string page = Slide("Second picture");
    hub.Publish(page);
    const auto read = TextOf(VersionOf(page));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(FirstLine(*read), "Still read");
}
