// The presenter feeds the live viewer: a notice after each publish, the
// slide's own rendition, capture ticks that change nothing stay quiet, and
// live viewers are counted like any connection.
#include <QDir>
#include <QPainter>
#include <iostream>
#include <sstream>

#include <QCheckBox>

#include "JoinWindow.h"
#include "JpegLayouts.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveWebFiles.h"
#include "PresenterFixture.h"

namespace {

class LiveViewerTest : public PresenterTest {
protected:
    // Opens an event stream and returns it with the first event read.
    std::unique_ptr<RawClient> OpenStream(std::string* first = nullptr) {
        auto client = std::make_unique<RawClient>(Port());
        client->Send("GET /live/events HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string got = ReadEvent(*client);
        if (first) *first = got;
        return client;
    }
    // Reads up to the end of the next event.
    static std::string ReadEvent(RawClient& client) {
        std::string got;
        PumpUntil([&] {
            got += client.ReadFor(std::chrono::milliseconds(0));
            return got.find("data: ") != std::string::npos && got.ends_with("\n\n");
        });
        return got;
    }
    // The picture of the current live version, fetched like a viewer does.
    QImage CurrentPicture() {
        const std::string version = form->Live->History().Current();
        const std::string body = ResponseBody(HttpGet(Port(), PictureAddress(version)));
        QImage image;
        image.loadFromData(reinterpret_cast<const uchar*>(body.data()), static_cast<int>(body.size()), "JPG");
        return image;
    }
    std::string MakeSeries(int count, int width, int height) {
        for (int n = 1; n <= count; ++n) MakeSlide(dir.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n), width, height);
        return dir.File("Slide1.jpg");
    }
};

QImage Screen(const QColor& color) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

}  // namespace

TEST_F(LiveViewerTest, EveryStepIsPushedWithTheSlidesOwnRendition) {
    WriteSettings("Port=0\n");
    Open();
    form->OpenSeries(MakeSeries(3, 800, 600));
    std::string first;
    auto viewer = OpenStream(&first);
    EXPECT_NE(first.find(VersionEvent(form->Live->History().Current())), std::string::npos) << first;
    EXPECT_TRUE(Near(CurrentPicture().pixelColor(400, 300), SlideColor(1)));
    for (int n : {2, 3, 2}) {
        if (n > form->State.SlideNumber) form->NextBtnClick(form->NextBtn);
        else form->PriorBtnClick(form->PriorBtn);
        EXPECT_EQ(ReadEvent(*viewer), VersionEvent(form->Live->History().Current())) << n;
        const QImage picture = CurrentPicture();
        EXPECT_EQ(picture.size(), QSize(800, 600)) << "not squashed to the picture area, not enlarged";
        EXPECT_TRUE(Near(picture.pixelColor(400, 300), SlideColor(n))) << n;
    }
    // slide.jpg is as it always was: the picture area's size.
    EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(form->Image1->Width(), form->Image1->Height()));
}

TEST_F(LiveViewerTest, TheBoxComesFromTheSettings) {
    WriteSettings("Port=0\nLiveWidth=200\nLiveHeight=100\n");
    Open();
    form->OpenSeries(MakeSeries(1, 800, 600));
    EXPECT_EQ(CurrentPicture().size(), QSize(133, 100));
}

TEST_F(LiveViewerTest, UnusableBoxSettingsKeepTheDefault) {
    WriteSettings("Port=0\nLiveWidth=0\nLiveHeight=abc\n");
    Open();
    EXPECT_EQ(form->LiveBox(), kDefaultLiveBox);
}

TEST_F(LiveViewerTest, BoxSettingsOutsideTheLimitsKeepTheDefaultWithOneMessage) {
    const struct {
        const char* keys;
        PictureSize box;
        bool message;
    } cases[] = {
        {"", kDefaultLiveBox, false},
        {"LiveWidth=1280\nLiveHeight=720\n", {1280, 720}, false},
        {"LiveWidth=16\nLiveHeight=16\n", {16, 16}, false},
        {"LiveWidth=7680\nLiveHeight=4320\n", {7680, 4320}, false},
        {"LiveWidth=15\nLiveHeight=720\n", kDefaultLiveBox, true},
        {"LiveWidth=192000\nLiveHeight=1080\n", kDefaultLiveBox, true},  // a typo: gigabytes per page
        {"LiveWidth=1920\nLiveHeight=4321\n", kDefaultLiveBox, true},
        {"LiveWidth=-1920\n", kDefaultLiveBox, true},
    };
    for (const auto& c : cases) {
        WriteSettings(std::string("Port=0\n") + c.keys);
        testing::internal::CaptureStderr();
        Open();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(form->LiveBox(), c.box) << c.keys;
        // One line, whatever else the libraries may say there.
        const size_t first = said.find("kelvane: LiveWidth=");
        EXPECT_EQ(first != std::string::npos, c.message) << c.keys << said;
        if (c.message) {
            EXPECT_EQ(said.find("kelvane: LiveWidth=", first + 1), std::string::npos) << said;
        }
        Close();
    }
}

TEST_F(LiveViewerTest, CaptureTicksPushOnlyWhenTheScreenChanged) {
    screen->picture = Screen(Qt::red);
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    auto viewer = OpenStream();
    EXPECT_TRUE(Near(CurrentPicture().pixelColor(160, 100), Qt::red));
    const std::string published = form->Live->History().Current();

    form->Timer1Timer(form->Timer1);  // the same screen
    EXPECT_EQ(viewer->ReadFor(std::chrono::milliseconds(200)), "");
    EXPECT_EQ(form->Live->History().Current(), published);
    EXPECT_TRUE(FileExists(dir.File("Slide2.jpg"))) << "the capture files are still written";

    screen->picture = Screen(Qt::blue);
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(ReadEvent(*viewer), VersionEvent(form->Live->History().Current()));
    const QImage picture = CurrentPicture();
    EXPECT_EQ(picture.size(), QSize(320, 200)) << "the screen at its own size, not the capture file's quality";
    EXPECT_TRUE(Near(picture.pixelColor(160, 100), Qt::blue));
    // The talk's history holds each screen once per change, not once per tick.
    form->Timer1Timer(form->Timer1);
    screen->picture = Screen(Qt::red);
    form->Timer1Timer(form->Timer1);
    const std::vector<std::string> shown = form->Live->History().Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], published);
    EXPECT_EQ(shown[2], published) << "the red screen again, listed again";
}

TEST_F(LiveViewerTest, ThreeLiveViewersCountAsThree) {
    WriteSettings("Port=0\n");
    Open();
    form->OpenSeries(MakeSeries(1, 64, 48));
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(OpenStream());
        HttpGet(Port(), "/live");  // transient fetches come and go
        HttpGet(Port(), PictureAddress(form->Live->History().Current()));
    }
    EXPECT_TRUE(PumpUntil([this] { return form->Usrcnt->Caption() == "3"; })) << form->Usrcnt->Caption();
    viewers.pop_back();
    EXPECT_TRUE(PumpUntil([this] { return form->Usrcnt->Caption() == "2"; })) << form->Usrcnt->Caption();
}

TEST_F(LiveViewerTest, StartingTheServerPrintsTheViewerAddress) {
    WriteSettings("Port=0\n");
    Open();
    std::ostringstream out;
    std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
    form->OpenSeries(MakeSeries(1, 64, 48));
    std::cout.rdbuf(previous);
    // The port really listened on (the settings ask for any free one).
    EXPECT_EQ(out.str(), "http://198.51.100.7:" + std::to_string(Port()) + "/live\n");
}

TEST_F(LiveViewerTest, EveryColourSpaceShowsInTheWindowSlideJpgAndTheLivePicture) {
    using namespace testpictures;
    const QColor colour(200, 60, 40);
    QImage plain(160, 120, QImage::Format_RGB888);
    plain.fill(colour);
    WriteSettings("Port=0\n");
    Open();
    ErrorBoxRecorder errors;
    for (const JpegLayout layout : kAllJpegLayouts) {
        TempDir talk;
        MakeSlide(talk.File("Slide1.jpg"), Qt::white, 160, 120);
        talk.Write("Slide2.jpg", EncodeJpegAs(plain, layout));
        form->OpenSeries(talk.File("Slide1.jpg"));
        auto viewer = OpenStream();
        // The step onto the slide, as a presenter makes it.
        Guarded([&] { form->NextBtnClick(form->NextBtn); });
        EXPECT_EQ(form->State.SlideNumber, 2) << LayoutName(layout);
        const QColor expected = ColourIn(layout, colour);
        const QImage window = form->Image1->Widget()->grab().toImage();
        EXPECT_TRUE(Near(window.pixelColor(window.width() / 2, window.height() / 2), expected)) << LayoutName(layout);
        EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), expected)) << LayoutName(layout);
        EXPECT_EQ(ReadEvent(*viewer), VersionEvent(form->Live->History().Current())) << LayoutName(layout);
        const QImage live = CurrentPicture();
        EXPECT_TRUE(Near(live.pixelColor(live.width() / 2, live.height() / 2), expected)) << LayoutName(layout);
    }
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{});
}

TEST_F(LiveViewerTest, RelaysNamedInTheSettingsAreExemptFromTheShareOfOneAddress) {
    const struct {
        const char* value;
        std::vector<std::string> exempt;
        bool message;
    } cases[] = {
        {"", {}, false},
        {"192.0.2.7", {"192.0.2.7"}, false},
        {" 192.0.2.7 , 198.51.100.1,", {"192.0.2.7", "198.51.100.1"}, false},
        {"relay.example, 192.0.2.7", {"192.0.2.7"}, true},
    };
    for (const auto& c : cases) {
        WriteSettings(std::string("Port=0\nRelayAddresses=") + c.value + "\n");
        testing::internal::CaptureStderr();
        Open();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(form->HttpServer1->ExemptAddresses(), c.exempt) << c.value;
        EXPECT_EQ(said.find("kelvane: RelayAddresses") != std::string::npos, c.message) << c.value << said;
        Close();
    }
}

TEST_F(LiveViewerTest, TheCaptionsAddressOpensTheLivePageAndTheViewerPageStaysAsItWas) {
    WriteSettings("Port=0\n");
    Open();
    form->OpenSeries(MakeSeries(1, 800, 600));
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/")), LivePageHtml().bytes);
    const std::string page = ResponseBody(HttpGet(Port(), "/default.htm"));
    EXPECT_EQ(page, dir.Read("default.htm")) << "the page written as always, served as a file";
    EXPECT_NE(page.find("<applet code="), std::string::npos);
}

TEST_F(LiveViewerTest, NewTalkStartsTheHistoryAgainAtTheSlideOnShow) {
    WriteSettings("Port=0\n");
    Open();
    form->OpenSeries(MakeSeries(3, 800, 600));
    form->NextBtnClick(form->NextBtn);
    form->NextBtnClick(form->NextBtn);
    form->PriorBtnClick(form->PriorBtn);
    EXPECT_EQ(form->Live->History().Shown().size(), 4u) << "1, 2, 3 and 2 again";
    // A new series goes on in the same talk.
    form->OpenSeries(MakeSeries(3, 800, 600));
    EXPECT_EQ(form->Live->History().Shown().size(), 5u);

    EXPECT_EQ(form->NewTalkBtn->Widget()->toolTip(), "New talk");
    form->NewTalkBtn->Click();
    EXPECT_EQ(form->Live->History().Shown(), std::vector<std::string>{form->Live->History().Current()});
    form->NextBtnClick(form->NextBtn);
    int key = Qt::Key_N;
    form->OnKeyDown(form, key, ssCtrl);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(form->Live->History().Shown().size(), 1u);
}

TEST_F(LiveViewerTest, LookingBackAndTheHandoutFollowTheSettingsAndTheJoinWindow) {
    WriteSettings("Port=0\nLookBack=0\n");
    Open();
    form->OpenSeries(MakeSeries(2, 800, 600));
    form->NextBtnClick(form->NextBtn);
    EXPECT_FALSE(form->Live->Rights().lookBack);
    EXPECT_TRUE(form->Live->Rights().handout);
    EXPECT_TRUE(HttpGet(Port(), "/live/handout.pdf").starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_NE(ResponseBody(HttpGet(Port(), "/live/history")).find("\"lookBack\":false"), std::string::npos);

    // The join window shows both and changes them for the run and the settings.
    form->JoinBtnClick(form->JoinBtn);
    ASSERT_NE(form->Join(), nullptr);
    EXPECT_FALSE(form->Join()->LookBackBox()->isChecked());
    EXPECT_TRUE(form->Join()->HandoutBox()->isChecked());
    EXPECT_TRUE(form->Join()->HandoutBox()->isVisible());
    form->Join()->HandoutBox()->click();
    form->Join()->LookBackBox()->click();
    EXPECT_TRUE(HttpGet(Port(), "/live/handout.pdf").starts_with("HTTP/1.0 404 Not Found\r\n"));
    EXPECT_TRUE(form->Live->Rights().lookBack);
    const std::string settings = dir.Read("kelvane.ini");
    EXPECT_NE(settings.find("LookBack=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Handout=0"), std::string::npos) << settings;
}
