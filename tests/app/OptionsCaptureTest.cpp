// The options dialog and screen capture mode.
#include <QTimer>

#include "Files.h"
#include "IniFiles.h"
#include "PresenterFixture.h"
#include "Publish.h"

namespace {

class OptionsTest : public PresenterTest {
protected:
    void SetUp() override { screen->picture = Screen(Qt::darkCyan, 320, 200); }
    static QImage Screen(const QColor& color, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    TIniFile Ini() const { return TIniFile(dir.File("kelvane.ini")); }
    void ExpectCaptureMode(bool on) {
        EXPECT_EQ(form->State.CaptureMode, on);
        EXPECT_EQ(form->Showbtn->Enabled(), !on);
        EXPECT_EQ(form->Image1->Visible(), !on);
        EXPECT_EQ(form->Screenlbl->Visible(), on);
        EXPECT_EQ(form->Timer1->Enabled(), on);
    }
};

TEST_F(OptionsTest, SlideModeUntickedRestartsTheServerOnTheNewPort) {
    WriteSettings("Port=0\n");
    Open();
    CloseOptions("5", "0", false);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(false);
    EXPECT_TRUE(Listening());
    EXPECT_EQ(form->HttpServer1->DocDir, "/wwwroot/");  // the designed folder, before any series
    EXPECT_EQ(form->RefreshText, "5");
    EXPECT_EQ(form->Timer1->Interval(), 5000);
    TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("Settings", "Refresh", ""), "5");
    EXPECT_EQ(ini.ReadString("Settings", "Port", ""), "0");
    EXPECT_EQ(ini.ReadString("Settings", "SendScreen", ""), "0");
    EXPECT_EQ(HttpGet(Port(), "/x").rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
}

TEST_F(OptionsTest, TickedInSlideModeEntersCaptureModeWithAFirstCapture) {
    WriteSettings("Port=0\n");
    Open();
    TempDir talk;
    MakeSlide(talk.File("Slide1.jpg"), Qt::red);
    form->OpenSeries(talk.File("Slide1.jpg"));
    ASSERT_TRUE(form->NextBtn->Visible());
    CloseOptions("3", "0", true);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(true);
    EXPECT_FALSE(form->NextBtn->Visible());
    EXPECT_FALSE(form->PriorBtn->Visible());
    EXPECT_EQ(form->HttpServer1->DocDir + "/", ProgramDir());
    EXPECT_EQ(screen->grabs, 1);  // no capture existed yet
    EXPECT_EQ(JpegSize(dir.File("Slide1.jpg")), QSize(320, 200));
    EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(393, 289));
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), QColor(Qt::darkCyan)));
    const std::string reply = HttpGet(Port(), "/slide.jpg");
    EXPECT_EQ(ResponseBody(reply), dir.Read("slide.jpg"));
    EXPECT_EQ(Ini().ReadString("Settings", "SendScreen", ""), "1");
}

TEST_F(OptionsTest, CaptureModeTickedAgainRestartsNumberingAndServer) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    ExpectCaptureMode(true);
    form->Talk.SetSlideNumber(2);
    CloseOptions("8", "0", true);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(true);
    EXPECT_EQ(form->State.SlideNumber, 1);
    EXPECT_EQ(form->Timer1->Interval(), 8000);
    EXPECT_TRUE(Listening());
}

TEST_F(OptionsTest, CaptureModeUntickedReturnsToSlideModeStillPublishing) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    const std::string published = dir.Read("slide.jpg");
    CloseOptions("3", "0", false);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(false);
    EXPECT_FALSE(form->NextBtn->Visible());
    EXPECT_TRUE(Listening());
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/slide.jpg")), published);
}

TEST_F(OptionsTest, RefreshZeroNeverTicksAndThePageSaysZero) {
    WriteSettings("Port=0\n");
    Open();
    CloseOptions("0", "0", true);
    form->OptionsClick(form->Options);
    EXPECT_EQ(form->Timer1->Interval(), 0);
    EXPECT_FALSE(form->Timer1->Running());
    EXPECT_NE(dir.Read("default.htm").find("<param name=\"interval\" value=\"0\">"), std::string::npos);
    const int grabs = screen->grabs;
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(screen->grabs, grabs);
}

TEST_F(OptionsTest, PortThatIsNoPortKeepsTheDialogOpenInSlideMode) {
    WriteSettings("Port=0\n");
    Open();
    ErrorBoxRecorder errors;
    bool reopenedAfterError = false;
    QTimer::singleShot(0, [&] {
        options->ComboBox2->SetText("no-such-port");
        options->Close();
        reopenedAfterError = options->Visible();
        options->ComboBox2->SetText("0");
        options->Close();
    });
    form->OptionsClick(form->Options);
    EXPECT_TRUE(reopenedAfterError);
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0].rfind("listen: ", 0), 0u);
    EXPECT_TRUE(Listening());
}

TEST_F(OptionsTest, PortThatIsNoPortFailsTheCaptureEntry) {
    WriteSettings("Port=0\n");
    Open();
    ErrorBoxRecorder errors;
    CloseOptions("3", "no-such-port", true);
    Guarded([&] { form->OptionsClick(form->Options); });
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0].rfind("listen: ", 0), 0u);
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(Ini().ReadString("Settings", "Port", ""), "no-such-port");
}

TEST_F(OptionsTest, RefreshThatIsNoNumberSkipsTheCaptureEntry) {
    WriteSettings("Port=0\nRefresh=4\n");
    Open();
    ErrorBoxRecorder errors;
    CloseOptions("soon", "0", true);
    Guarded([&] { form->OptionsClick(form->Options); });
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"'soon' is not a valid integer value"});
    EXPECT_EQ(form->RefreshText, "soon");
    EXPECT_EQ(form->Timer1->Interval(), 4000);
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(Ini().ReadString("Settings", "Refresh", ""), "soon");
}

TEST_F(OptionsTest, NoCaptureTickWhileTheDialogIsOpen) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=1\n");
    Open();
    bool timerOffWhileOpen = true;
    QTimer::singleShot(0, [&] {
        timerOffWhileOpen = !form->Timer1->Enabled();
        options->Close();
    });
    form->OptionsClick(form->Options);
    EXPECT_TRUE(timerOffWhileOpen);
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(OptionsTest, StartUpWithSendScreenEntersCaptureModeUnasked) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=1\n");
    Open();
    ExpectCaptureMode(true);
    EXPECT_TRUE(Listening());
    EXPECT_EQ(form->HttpServer1->DocDir, ProgramDir());
    EXPECT_TRUE(options->CheckBox1->Checked());
    EXPECT_EQ(form->Timer1->Interval(), 1000);
    EXPECT_TRUE(FileExists(dir.File("default.htm")));
    EXPECT_TRUE(FileExists(dir.File("slide.jpg")));
}

TEST_F(OptionsTest, TicksAlternateCaptureFilesAtTheScreensSize) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    const int expected[] = {2, 1, 2, 1};
    for (int n : expected) {
        screen->picture = Screen(SlideColor(n + screen->grabs), 200 + 10 * screen->grabs, 100);
        const QColor shown = screen->picture.pixelColor(0, 0);
        const QSize size = screen->picture.size();
        form->Timer1Timer(form->Timer1);
        EXPECT_EQ(form->State.SlideNumber, n);
        EXPECT_EQ(JpegSize(dir.File("Slide" + std::to_string(n) + ".jpg")), size);
        EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), shown, 24));
        EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(393, 289));
    }
    form->Talk.SetSlideNumber(7);
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->State.SlideNumber, 2);
}

TEST_F(OptionsTest, RefusedScreenGrabShowsAClearError) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    screen->refuse = true;
    ErrorBoxRecorder errors;
    Guarded([&] { form->Timer1Timer(form->Timer1); });
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find("Cannot capture the screen"), std::string::npos);
}

TEST_F(OptionsTest, ScreenSharingOpensOnEntryAndClosesOnLeavingAndExit) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    EXPECT_EQ(screen->opens, 1);
    EXPECT_EQ(screen->closes, 0);
    CloseOptions("0", "0", true);  // staying in capture mode keeps the session
    form->OptionsClick(form->Options);
    EXPECT_EQ(screen->closes, 0);
    CloseOptions("0", "0", false);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(false);
    EXPECT_EQ(screen->closes, 1);
    CloseOptions("0", "0", true);
    form->OptionsClick(form->Options);
    ExpectCaptureMode(true);
    EXPECT_EQ(screen->opens, 3);
    const int closes = screen->closes;
    Close();
    EXPECT_EQ(screen->closes, closes + 1);
}

TEST_F(OptionsTest, DeclinedScreenSharingFailsTheEntryAndTheNextEntryAsksAgain) {
    WriteSettings("Port=0\n");
    Open();
    screen->refuseOpen = true;
    ErrorBoxRecorder errors;
    CloseOptions("3", "0", true);
    Guarded([&] { form->OptionsClick(form->Options); });
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot capture the screen: screen sharing was not allowed"});
    EXPECT_EQ(screen->grabs, 0);
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(form->Timer1->Enabled());

    screen->refuseOpen = false;
    CloseOptions("3", "0", true);
    form->OptionsClick(form->Options);
    EXPECT_EQ(screen->opens, 2);
    ExpectCaptureMode(true);
    EXPECT_TRUE(Listening());
    EXPECT_EQ(errors.Messages().size(), 1u);
}

TEST_F(OptionsTest, EndedScreenSharingShowsOneErrorAndStopsCapture) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=1\n");
    Open();
    ASSERT_TRUE(form->Timer1->Enabled());
    ErrorBoxRecorder errors;
    screen->ended = true;
    // The real timer: once ended, no later tick may report again.
    ASSERT_TRUE(PumpUntil([&] { return !errors.Messages().empty(); }));
    PumpFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot capture the screen: screen sharing has ended"});
    EXPECT_EQ(screen->grabs, 2);  // the entry's first capture and the failed tick
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(Listening());
    EXPECT_EQ(screen->closes, 1);
    EXPECT_TRUE(form->State.CaptureMode);

    screen->ended = false;
    CloseOptions("1", "0", true);
    form->OptionsClick(form->Options);
    EXPECT_EQ(screen->opens, 2);
    ExpectCaptureMode(true);
    EXPECT_TRUE(Listening());
}

TEST_F(OptionsTest, DialogDesign) {
    Open();
    EXPECT_EQ(options->Caption(), "About Kelvane");
    EXPECT_EQ(options->ClientWidth(), 255);
    EXPECT_EQ(options->ClientHeight(), 164);
    EXPECT_EQ(options->ComboBox1->Items(), (std::vector<std::string>{"3", "5", "8", "10", "15"}));
    EXPECT_EQ(options->ComboBox2->Items(), (std::vector<std::string>{"80", "8080", "5734", "7721"}));
    EXPECT_EQ(options->CheckBox1->Caption(), "Screen Capture Mode");
    EXPECT_EQ(options->Label4->Caption(), "Version 1.4");
    EXPECT_FALSE(options->CheckBox1->Checked());
}

TEST_F(OptionsTest, ThePortOfThisRunIsNeverStored) {
    const struct {
        const char* what;
        std::string settings;
    } cases[] = {
        {"a stored port", "Refresh=3\nPort=8123\nSendScreen=0\n"},
        {"no stored port", "Refresh=3\nSendScreen=0\n"},
    };
    for (const auto& c : cases) {
        HeldPort held;
        port = std::to_string(held.Port());
        WriteSettings(c.settings);
        const std::string before = Settings();
        Open();
        EXPECT_EQ(form->HttpServer1->Port(), port) << c.what;
        // The dialog shows this run's port; closed without a change, the file stays as it was.
        CloseOptions("3", port, false);
        form->OptionsClick(form->Options);
        EXPECT_EQ(Settings(), before) << c.what;
        EXPECT_EQ(form->HttpServer1->Port(), port) << c.what;
        // A port the presenter types in is a choice, stored as always.
        HeldPort typed;
        const std::string choice = std::to_string(typed.Port());
        CloseOptions("3", choice, false);
        form->OptionsClick(form->Options);
        EXPECT_EQ(Ini().ReadString("Settings", "Port", ""), choice) << c.what;
        Close();
    }
}

TEST_F(OptionsTest, PortZeroForTheRunPicksOnePortAndKeepsIt) {
    port = "0";
    WriteSettings("Port=8123\n");
    Open();
    TempDir first, second;
    MakeSlide(first.File("Slide1.jpg"), Qt::red);
    MakeSlide(second.File("Slide1.jpg"), Qt::blue);
    form->OpenSeries(first.File("Slide1.jpg"));
    const int chosen = Port();
    ASSERT_NE(chosen, 0);
    const std::string named = ":" + std::to_string(chosen);
    // Caption and viewer page name the port really listened on.
    EXPECT_NE(form->Caption().find(named), std::string::npos) << form->Caption();
    EXPECT_NE(dir.Read("default.htm").find(named + "/"), std::string::npos);
    form->OpenSeries(second.File("Slide1.jpg"));
    EXPECT_EQ(Port(), chosen);
    CloseOptions("3", form->HttpServer1->Port(), false);
    form->OptionsClick(form->Options);
    EXPECT_EQ(Port(), chosen);
    EXPECT_EQ(Ini().ReadString("Settings", "Port", ""), "8123");
}

TEST_F(OptionsTest, ASecondEntryWhileTheSharingDialogIsUpOpensNothing) {
    WriteSettings("Port=0\n");
    Open();
    bool optionsEnabled = true, showEnabled = true;
    screen->whileOpening = [&] {
        optionsEnabled = form->Options->Enabled();
        showEnabled = form->Showbtn->Enabled();
        // The presenter reaches the options again while the desktop asks.
        CloseOptions("3", "0", true);
        form->OptionsClick(form->Options);
    };
    CloseOptions("3", "0", true);
    form->OptionsClick(form->Options);
    EXPECT_EQ(screen->opens, 1);
    EXPECT_FALSE(optionsEnabled);
    EXPECT_FALSE(showEnabled);
    ExpectCaptureMode(true);
    EXPECT_TRUE(form->Options->Enabled());
    EXPECT_TRUE(Listening());
}

TEST_F(OptionsTest, EnteringCapturePublishesThisEntrysScreenNotAnOlderCapture) {
    // A previous run's capture of another screen lies in the folder.
    SaveBitmapAsJpeg(TBitmap(Screen(Qt::red, 320, 200)), 25, dir.File("Slide1.jpg"));
    screen->picture = Screen(Qt::darkCyan, 320, 200);
    WriteSettings("Port=0\nSendScreen=1\n");
    Open();
    EXPECT_EQ(screen->grabs, 1);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), Qt::darkCyan));
    EXPECT_TRUE(Near(CentreColor(dir.File("Slide1.jpg")), Qt::darkCyan));
}

}  // namespace
