// Choosing a slide series and stepping through it; every change republishes
// slide.jpg.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <set>
#include <sys/socket.h>
#include <QKeyEvent>

#include "Files.h"
#include "PresenterFixture.h"

namespace {

class NavigationTest : public PresenterTest {
protected:
    void SetUp() override {
        WriteSettings("Port=0\n");
        Open();
    }
    // Slides From..To named base + n + ext in `folder`, each of its own colour.
    std::string MakeSeries(const std::string& folder, const std::string& base, int from, int to,
                           const std::string& ext = ".jpg") {
        QDir().mkpath(QString::fromStdString(folder));
        for (int n = from; n <= to; ++n) MakeSlide(folder + base + std::to_string(n) + ext, SlideColor(n));
        return folder + base + std::to_string(from) + ext;
    }
    QColor Published() { return CentreColor(dir.File("slide.jpg")); }
    void Choose(const std::string& file) {
        TOpenDialog::ExecuteHook = [file](TOpenDialog& d) {
            d.SetFileName(file);
            return true;
        };
        form->ShowBtnClick(form->Showbtn);
        TOpenDialog::ExecuteHook = nullptr;
    }
    void Cancel() {
        TOpenDialog::ExecuteHook = [](TOpenDialog&) { return false; };
        form->ShowBtnClick(form->Showbtn);
        TOpenDialog::ExecuteHook = nullptr;
    }
    void Key(int key) {
        int k = key;
        form->OnKeyDown(form, k, 0);
    }
};

TEST_F(NavigationTest, StepsThroughTwelveSlidesByButtonMouseAndKey) {
    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 12));
    EXPECT_EQ(form->State.SlideNumber, 1);
    EXPECT_TRUE(form->NextBtn->Visible());
    EXPECT_TRUE(form->PriorBtn->Visible());
    EXPECT_TRUE(Listening());
    EXPECT_TRUE(Near(Published(), SlideColor(1)));
    for (int n = 2; n <= 12; ++n) {
        form->NextBtn->Click();
        ASSERT_EQ(form->State.SlideNumber, n);
        ASSERT_TRUE(Near(Published(), SlideColor(n))) << n;
    }
    form->NextBtn->Click();  // the end: nothing changes
    EXPECT_EQ(form->State.SlideNumber, 12);
    EXPECT_TRUE(Near(Published(), SlideColor(12)));
    form->Image1MouseUp(form->Image1, mbRight, 0, 5, 5);
    EXPECT_EQ(form->State.SlideNumber, 11);
    form->Image1MouseUp(form->Image1, mbMiddle, 0, 5, 5);
    EXPECT_EQ(form->State.SlideNumber, 10);
    form->Image1MouseUp(form->Image1, mbLeft, 0, 5, 5);
    EXPECT_EQ(form->State.SlideNumber, 11);
    for (int key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Backspace}) Key(key);
    EXPECT_EQ(form->State.SlideNumber, 7);
    for (int key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) Key(key);
    EXPECT_EQ(form->State.SlideNumber, 12);
    EXPECT_TRUE(Near(Published(), SlideColor(12)));
    for (int i = 0; i < 20; ++i) form->PriorBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 1);  // Prior stops at 1
    EXPECT_TRUE(Near(Published(), SlideColor(1)));
}

TEST_F(NavigationTest, KeyPressOnTheRealWindowStepsToo) {
    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 3));
    form->Show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(form->Handle(), &press);
    EXPECT_EQ(form->State.SlideNumber, 2);
}

TEST_F(NavigationTest, NumbersSplitFromTheNameAsTheSeriesRules) {
    struct Case {
        const char* file;       // chosen, below a fresh folder
        const char* base;       // expected SlideBase after the folder
        int number;
        const char* nextFile;   // what Next looks for
    } cases[] = {
        {"Slide07.jpg", "Slide", 7, "Slide8.jpg"},
        {"Pic123.jpg", "Pic1", 23, "Pic124.jpg"},
        {"Pic105.jpg", "Pic1", 5, "Pic16.jpg"},
        {"12.jpg", "", 12, "13.jpg"},
        {"my.talk/Slide3.jpg", "my.talk/Slide", 3, "my.talk/Slide4.jpg"},
        {"Pres10.JPG", "Pres", 10, "Pres11.JPG"},
    };
    for (const Case& c : cases) {
        TempDir talk;
        const std::string chosen = talk.Path() + c.file;
        QDir().mkpath(QString::fromStdString(chosen.substr(0, chosen.rfind('/'))));
        MakeSlide(chosen, SlideColor(1));
        // Slide07 publishes Slide7: the number has no leading zero.
        MakeSlide(talk.Path() + c.base + std::to_string(c.number) + SlideExtension(chosen), SlideColor(2));
        MakeSlide(talk.Path() + c.nextFile, SlideColor(3));
        Choose(chosen);
        EXPECT_EQ(form->State.SlideBase, talk.Path() + c.base) << c.file;
        EXPECT_EQ(form->State.SlideNumber, c.number) << c.file;
        EXPECT_TRUE(Near(Published(), SlideColor(2))) << c.file;
        form->NextBtn->Click();
        EXPECT_EQ(form->State.SlideNumber, c.number + 1) << c.file;
        EXPECT_TRUE(Near(Published(), SlideColor(3))) << c.file;
        EXPECT_EQ(form->Files->InitialDir(), DialogFolder(talk.Path() + c.base)) << c.file;
    }
}

TEST_F(NavigationTest, NameWithoutNumberShowsTheFileButChangesNothingElse) {
    TempDir talk;
    MakeSlide(talk.File("Title.jpg"), Qt::green);
    ErrorBoxRecorder errors;
    Guarded([&] { Choose(talk.File("Title.jpg")); });
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"'e' is not a valid integer value"});
    EXPECT_EQ(form->State.SlideBase, talk.File("Title"));
    EXPECT_EQ(form->State.SlideExt, ".jpg");
    EXPECT_EQ(form->State.SlideNumber, 0);
    EXPECT_FALSE(form->NextBtn->Visible());
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(FileExists(dir.File("default.htm")));
    EXPECT_FALSE(form->Image1->Picture().Empty());
}

TEST_F(NavigationTest, FileWithoutExtensionEndsTheChoiceAtTheImage) {
    TempDir talk;
    MakeSlide(talk.File("Slide3"), Qt::green);
    ErrorBoxRecorder errors;
    Guarded([&] { Choose(talk.File("Slide3")); });
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find("Unknown picture file extension"), std::string::npos);
    EXPECT_EQ(form->State.SlideBase, talk.File("Slide3"));
    EXPECT_FALSE(Listening());
}

TEST_F(NavigationTest, CancelledDialogRestartsTheEarlierChoiceOrDoesNothing) {
    Cancel();  // no earlier choice: only the server is stopped
    EXPECT_EQ(form->State.SlideBase, "");
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(FileExists(dir.File("default.htm")));

    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 3));
    form->NextBtn->Click();
    form->NextBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 3);
    ::unlink(dir.File("default.htm").c_str());
    Cancel();  // the earlier file again: back to its number, page, slide and server
    EXPECT_EQ(form->State.SlideNumber, 1);
    EXPECT_TRUE(Near(Published(), SlideColor(1)));
    EXPECT_TRUE(FileExists(dir.File("default.htm")));
    EXPECT_TRUE(Listening());
}

TEST_F(NavigationTest, PriorOntoAMissingFileShowsTheErrorAndLowersTheNumber) {
    TempDir talk;
    MakeSeries(talk.Path(), "Slide", 1, 3);
    ::unlink(talk.File("Slide2.jpg").c_str());
    Choose(talk.File("Slide3.jpg"));
    ErrorBoxRecorder errors;
    Guarded([&] { form->PriorBtn->Click(); });
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot open file " + talk.File("Slide2.jpg")});
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(Published(), SlideColor(3)));  // slide.jpg as it was
    form->NextBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 3);
}

TEST_F(NavigationTest, PublishedPictureHasThePictureAreasSize) {
    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 2));
    EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(393, 289));
    form->SetBounds(10, 10, 616, 464);  // the picture area grows with the window
    EXPECT_EQ(form->Image1->Width(), 593);
    form->NextBtn->Click();
    EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(593, 389));
}

TEST_F(NavigationTest, ZeroSizePictureAreaPublishesAnEmptyFile) {
    TempDir talk;
    form->Image1->SetBounds(8, 40, 0, 289);
    Choose(MakeSeries(talk.Path(), "Slide", 1, 2));
    EXPECT_EQ(dir.Read("slide.jpg"), "");
    EXPECT_TRUE(Listening());
}

TEST_F(NavigationTest, BrokenSourcesLeaveThePreviousSlideAndShowTheError) {
    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 1));
    const std::string good = dir.Read("slide.jpg");
    const std::string slide1 = ReadFileBytes(talk.File("Slide1.jpg"));
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not a JPEG", "BM" + std::string(100, 'x'), "JPEG error #"},
        {"truncated", slide1.substr(0, slide1.size() / 2), nullptr},
        {"corrupt", slide1.substr(0, 200) + std::string(slide1.size() - 200, '\x55'), nullptr},
    };
    for (const Case& c : cases) {
        WriteFileBytes(talk.File("Slide2.jpg"), c.bytes);
        form->Talk.SetSlideNumber(1);
        ErrorBoxRecorder errors;
        Guarded([&] { form->NextBtn->Click(); });
        if (c.message) {
            ASSERT_EQ(errors.Messages().size(), 1u) << c.what;
            EXPECT_EQ(errors.Messages()[0].rfind(c.message, 0), 0u) << c.what;
            EXPECT_EQ(dir.Read("slide.jpg"), good) << c.what;
        } else {
            // Damaged data may decode with warnings; either way slide.jpg is a whole JPEG.
            EXPECT_NO_THROW(JpegSize(dir.File("slide.jpg"))) << c.what;
        }
        EXPECT_FALSE(form->State.PublishBusy) << c.what;
    }
}

TEST_F(NavigationTest, GrayscaleSlideIsPublishedInColour) {
    TempDir talk;
    MakeSlide(talk.File("Slide1.jpg"), Qt::red);
    QImage gray(80, 60, QImage::Format_Grayscale8);
    gray.fill(128);
    ASSERT_TRUE(gray.save(QString::fromStdString(talk.File("g.pgm")), "PGM"));
    const std::string cjpeg = "cjpeg -quality 90 -outfile " + talk.File("Slide2.jpg") + " " + talk.File("g.pgm");
    if (std::system(cjpeg.c_str()) != 0) GTEST_SKIP() << "cjpeg is not installed";
    Choose(talk.File("Slide1.jpg"));
    form->NextBtn->Click();
    EXPECT_EQ(JpegSize(dir.File("slide.jpg")), QSize(393, 289));
    EXPECT_TRUE(Near(Published(), QColor(128, 128, 128), 6));
}

TEST_F(NavigationTest, GateHoldsRequestsWhilePublishing) {
    TempDir talk;
    Choose(MakeSeries(talk.Path(), "Slide", 1, 1));
    form->Talk.SetPublishBusy(true);  // as if a publish were pumping messages
    RawClient client(Port());
    client.Send("GET /default.htm HTTP/1.0\r\n\r\n");
    // The request's handler waits inside the pump; this timer runs inside that wait.
    std::string seenWhileBusy = "unset";
    QTimer::singleShot(300, [&] {
        seenWhileBusy = client.ReadAtLeast(0, std::chrono::milliseconds(0));
        form->Talk.SetPublishBusy(false);
    });
    const std::string reply = client.ReadToEnd();
    ASSERT_TRUE(client.Ended());
    EXPECT_EQ(seenWhileBusy, "");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(ResponseBody(reply), dir.Read("default.htm"));
}

TEST_F(NavigationTest, ViewerAlwaysGetsAWholeSlideWhileThePresenterSteps) {
    // Noisy slides make slide.jpg large, and the viewer's small receive
    // buffer makes each transfer span many steps of the presenter.
    TempDir talk;
    for (int n = 1; n <= 50; ++n) MakeNoisySlide(talk.File("Slide" + std::to_string(n) + ".jpg"), n, 1200, 900);
    form->Image1->SetBounds(8, 40, 1200, 900);
    Choose(talk.File("Slide1.jpg"));
    std::set<std::string> published = {dir.Read("slide.jpg")};
    ASSERT_GT(dir.Read("slide.jpg").size(), 500000u);
    int fetched = 0;
    std::unique_ptr<RawClient> viewer;
    std::string reply;
    auto check = [&] {
        const std::string body = ResponseBody(reply);
        ASSERT_EQ(published.count(body), 1u) << "a slide.jpg that was never published, " << body.size() << " bytes";
        ++fetched;
    };
    for (int step = 0; step < 50; ++step) {
        if (viewer && viewer->Ended()) {
            check();
            viewer.reset();
        }
        if (!viewer) {
            viewer = std::make_unique<RawClient>(Port());
            const int small = 16384;
            ::setsockopt(viewer->Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            viewer->Send("GET /slide.jpg HTTP/1.0\r\n\r\n");
            reply.clear();
        }
        reply += viewer->ReadFor(std::chrono::milliseconds(2));
        form->NextBtn->Click();
        published.insert(dir.Read("slide.jpg"));
    }
    reply += viewer->ReadToEnd();
    ASSERT_TRUE(viewer->Ended());
    check();
    EXPECT_GT(fetched, 1);
    EXPECT_EQ(form->State.SlideNumber, 50);
}

}  // namespace
