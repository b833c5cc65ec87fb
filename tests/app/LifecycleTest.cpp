// Start-up, exit, settings and the viewer counter of the main window.
#include <QDir>

#include "Files.h"
#include "IniFiles.h"
#include "PresenterFixture.h"

namespace {

// The window bounds and dialog folder the settings file holds.
void ExpectStored(const TempDir& dir, int left, int top, int width, int height, const std::string& folder) {
    TIniFile ini(dir.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Left", -1), left);
    EXPECT_EQ(ini.ReadInteger("Settings", "Top", -1), top);
    EXPECT_EQ(ini.ReadInteger("Settings", "Width", -1), width);
    EXPECT_EQ(ini.ReadInteger("Settings", "Height", -1), height);
    EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), folder);
}

TEST_F(PresenterTest, StartsWithDesignedValuesWithoutSettingsFile) {
    Open();
    EXPECT_EQ(form->Left(), 193);
    EXPECT_EQ(form->Top(), 109);
    EXPECT_EQ(form->Width(), 416);
    EXPECT_EQ(form->Height(), 364);
    EXPECT_FALSE(form->State.CaptureMode);
    EXPECT_EQ(form->HttpServer1->Port(), "80");
    EXPECT_FALSE(Listening());
    EXPECT_EQ(form->RefreshText, "3");
    EXPECT_EQ(form->Timer1->Interval(), 3000);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Files->InitialDir(), "/");
    EXPECT_EQ(form->Files->Title(), "Select 1st Slide");
    EXPECT_EQ(form->Caption(), "Kelvane from 198.51.100.7");
    EXPECT_EQ(form->Usrcnt->Caption(), "00");
    EXPECT_FALSE(form->NextBtn->Visible());
    EXPECT_FALSE(form->PriorBtn->Visible());
    EXPECT_TRUE(form->Showbtn->Enabled());
    EXPECT_FALSE(form->Screenlbl->Visible());
    EXPECT_EQ(form->State.ProgramDir, ProgramDir());
    EXPECT_EQ(form->State.ProgramDirNoSlash + "/", ProgramDir());
}

TEST_F(PresenterTest, ReadsSettingsByTheIniRules) {
    struct Case {
        const char* lines;
        int top;
        bool capture;
    } cases[] = {
        {"Top=0x20\nSendScreen=0\n", 32, false},
        {"Top=abc\nSendScreen=yes\n", 109, false},
        {"Top=$10\nSendScreen=2\n", 16, true},
    };
    for (const Case& c : cases) {
        WriteSettings(std::string(c.lines) + "Port=0\nRefresh=0\n");
        // Capture mode grabs the screen on entry.
        screen->picture = QImage(64, 48, QImage::Format_RGB32);
        screen->picture.fill(Qt::red);
        Open();
        EXPECT_EQ(form->Top(), c.top) << c.lines;
        EXPECT_EQ(form->State.CaptureMode, c.capture) << c.lines;
        Close();
    }
}

TEST_F(PresenterTest, RefreshThatIsNoNumberStopsStartUpWithItsMessage) {
    WriteSettings("Refresh=abc\nDir=/srv/talks\nSendScreen=1\nPort=0\n");
    ErrorBoxRecorder errors;
    Open();
    ASSERT_EQ(errors.Messages(), std::vector<std::string>{"'abc' is not a valid integer value"});
    EXPECT_EQ(form->RefreshText, "abc");
    EXPECT_EQ(form->Caption(), "Kelvane");
    EXPECT_NE(form->Files->InitialDir(), "/srv/talks");
    EXPECT_FALSE(Listening());  // the capture-mode entry did not happen
    EXPECT_FALSE(form->Timer1->Enabled());
}

TEST_F(PresenterTest, ExitStoresBoundsAndFolderAndRemovesThePage) {
    WriteSettings("Dir=/srv/talks\n");
    Open();
    form->SetBounds(50, 60, 500, 400);
    dir.Write("default.htm", "page");
    Close();
    ExpectStored(dir, 50, 60, 500, 400, "/srv/talks");
    EXPECT_FALSE(FileExists(dir.File("default.htm")));
}

TEST_F(PresenterTest, ExitWithoutSettingsFileWritesTheKeysInOrder) {
    Open();
    Close();
    EXPECT_EQ(Settings(), "[Settings]\nTop=109\nLeft=193\nHeight=364\nWidth=416\nDir=/\n");
}

TEST_F(PresenterTest, MaximisedOrMinimisedWindowKeepsEarlierBounds) {
    for (TWindowState state : {wsMaximized, wsMinimized}) {
        WriteSettings("Top=11\nLeft=22\nHeight=333\nWidth=444\n");
        Open();
        form->Show();
        form->SetWindowState(state);
        form->Files->SetInitialDir("/srv/other");
        Close();
        ExpectStored(dir, 22, 11, 444, 333, "/srv/other");
    }
}

TEST_F(PresenterTest, UnwritableSettingsFileAtExitShowsTheErrorAndKeepsThePage) {
    Open();
    dir.Write("default.htm", "page");
    // Root may write anywhere; a folder in the file's place cannot be replaced.
    QDir(QString::fromStdString(dir.Path())).mkdir("kelvane.ini");
    ErrorBoxRecorder errors;
    Close();
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0], "Unable to write to " + dir.File("kelvane.ini"));
    EXPECT_TRUE(FileExists(dir.File("default.htm")));
}

TEST_F(PresenterTest, PageInAnotherFolderIsLeftAlone) {
    TempDir other;
    other.Write("default.htm", "theirs");
    Open();
    Close();
    EXPECT_EQ(other.Read("default.htm"), "theirs");
}

TEST_F(PresenterTest, CounterFollowsRealConnections) {
    WriteSettings("Port=0\n");
    MakeSlide(dir.File("Slide1.jpg"), Qt::blue);
    Open();
    EXPECT_EQ(form->Usrcnt->Caption(), "00");
    form->OpenSeries(dir.File("Slide1.jpg"));
    ASSERT_TRUE(Listening());
    {
        RawClient a(Port()), b(Port());
        ASSERT_TRUE(PumpUntil([&] { return form->Usrcnt->Caption() == "2"; }));
        EXPECT_EQ(form->State.ViewerCount, 2);
    }
    ASSERT_TRUE(PumpUntil([&] { return form->Usrcnt->Caption() == "0"; }));
    // A whole request: the count rises and falls again.
    const std::string reply = HttpGet(Port(), "/slide.jpg");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(PumpUntil([&] { return form->State.ViewerCount == 0; }));
    EXPECT_EQ(form->Usrcnt->Caption(), "0");
}

TEST_F(PresenterTest, PageNamesAddressSizeRefreshAndPort) {
    WriteSettings("Port=8080\nRefresh=15\n");
    Open();
    form->Make_default();
    const std::string page = dir.Read("default.htm");
    EXPECT_NE(page.find("width=\"393\"\r height=\"289\" codebase=\"http://198.51.100.7:8080/\">"), std::string::npos);
    EXPECT_NE(page.find("value=\"http://198.51.100.7:8080/slide.jpg\">"), std::string::npos);
    EXPECT_NE(page.find("<param name=\"interval\" value=\"15\">\r"), std::string::npos);
}

TEST_F(PresenterTest, FailedAddressLookupLeavesAnEmptyAddress) {
    addresses->host = std::nullopt;
    Open();
    EXPECT_EQ(form->Caption(), "Kelvane from ");
}

TEST(SettingsFile, IsTheProgramPathWithIni) {
    EXPECT_EQ(SettingsFileFor("/opt/kelvane/kelvane"), "/opt/kelvane/kelvane.ini");
    EXPECT_EQ(SettingsFileFor("/opt/kelvane/kelvane.bin"), "/opt/kelvane/kelvane.ini");
    EXPECT_EQ(SettingsFileFor("/opt/k.d/kelvane"), "/opt/k.d/kelvane.ini");
    EXPECT_EQ(SettingsFileFor("/opt/.kelvane"), "/opt/.kelvane.ini");
}

}  // namespace
