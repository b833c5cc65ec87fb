// No input ends the talk: every way in from the windows, the phone and the
// timers reaches the program through the guarded path, once; in the show an
// error is the console's to tell, the projector keeps its slide and the talk
// stays where it was. The pairing code never reaches a screen the room sees.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "JoinWindow.h"
#include "LiveHub.h"
#include "PhoneRemote.h"
#include "PresenterConsole.h"
#include "PresenterFixture.h"
#include "ShowWindow.h"
#include "SlideShow.h"

namespace {

struct Reply {
    int status = 0;
    std::string body;
};

Reply Post(int port, const std::string& secret, const std::string& body) {
    RawClient client(port);
    client.Send("POST /remote/command HTTP/1.1\r\nHost: phone\r\nConnection: close\r\nAuthorization: Bearer " + secret +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    const std::string response = client.ReadToEnd();
    Reply reply;
    if (response.size() > 12) reply.status = std::atoi(response.substr(9, 3).c_str());
    reply.body = ResponseBody(response);
    return reply;
}

void Press(QWidget* window, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
}

void Click(QWidget* window, Qt::MouseButton button) {
    const QPointF at(window->width() / 2.0, window->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

// What zbarimg reads in a picture of a window: empty when it finds no code.
std::string CodesIn(const QImage& picture, const std::string& path) {
    if (!picture.save(QString::fromStdString(path))) return "cannot save";
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(path)});
    if (!zbar.waitForFinished(20000)) return "zbarimg did not finish";
    return zbar.readAllStandardOutput().toStdString();
}

class TalkNeverDropsTest : public PresenterTest {
protected:
    // Slides `numbers` (a gap where one is missing), the series opened at `at`.
    void OpenSeries(std::vector<int> numbers, int at) {
        WriteSettings("Port=0\n");
        Open();
        for (const int n : numbers) MakeSlide(series.File(Name(n)), SlideColor(n), 320, 240);
        form->OpenSeries(series.File(Name(at)));
    }
    static std::string Name(int n) { return "Slide" + std::to_string(n) + ".jpg"; }
    int Slide() const { return form->State.SlideNumber; }
    SlideShow* Show() const { return form->RunningShow(); }
    QColor ProjectorCentre() const {
        const QImage& picture = Show()->Projector()->Picture();
        return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }
    QColor Published() { return CentreColor(dir.File("slide.jpg")); }
    TempDir series;
};

}  // namespace

TEST_F(TalkNeverDropsTest, InTheShowBackStopsAtTheSeriesFirstSlideLikeAJump) {
    // Slides 1, 2, 4, 5 and the talk on 4: before, Left in the show tried
    // slide 3 and the error ended the program.
    OpenSeries({1, 2, 4, 5}, 4);
    ErrorBoxRecorder errors;
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(form->Handle(), &f5);
    ASSERT_NE(Show(), nullptr);
    EXPECT_EQ(Slide(), 4) << "F5 starts at the first slide of the run";
    Press(Show()->Projector(), Qt::Key_Left);
    Click(Show()->Projector(), Qt::RightButton);
    EXPECT_EQ(Slide(), 4);
    Press(Show()->Projector(), Qt::Key_Right);
    EXPECT_EQ(Slide(), 5);
    Press(Show()->Projector(), Qt::Key_Left);
    EXPECT_EQ(Slide(), 4);
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_TRUE(Show()->Console()->ErrorText().isEmpty());
    // The main window's button keeps its old way: onto the missing slide,
    // with the error box.
    form->EndSlideShow();
    Guarded([&] { form->PriorBtn->Click(); });
    EXPECT_EQ(Slide(), 3);
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0], "Cannot open file " + series.File("Slide3.jpg"));
}

TEST_F(TalkNeverDropsTest, AShowStepOntoABrokenSlideIsTakenBackAndToldOnTheConsoleOnly) {
    OpenSeries({1, 2, 3}, 1);
    form->StartSlideShow(true);
    ASSERT_NE(Show(), nullptr);
    Press(Show()->Projector(), Qt::Key_Right);
    ASSERT_EQ(Slide(), 2);
    const std::string published = dir.Read("slide.jpg");
    const std::string live = form->Live->History().Current();
    series.Write("Slide3.jpg", "BM" + std::string(100, 'x'));  // not a JPEG
    ErrorBoxRecorder errors;
    for (QWidget* window : {static_cast<QWidget*>(Show()->Projector()), static_cast<QWidget*>(Show()->Console())}) {
        Press(window, Qt::Key_Right);
        EXPECT_EQ(Slide(), 2) << "the step was taken back";
        EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(2), 24)) << "the projector keeps the last good slide";
        EXPECT_EQ(dir.Read("slide.jpg"), published);
        EXPECT_EQ(form->Live->History().Current(), live);
        EXPECT_TRUE(Show()->Console()->ErrorText().startsWith("JPEG error #")) << Show()->Console()->ErrorText().toStdString();
    }
    EXPECT_EQ(Show()->Console()->ErrorsShown(), 2);
    EXPECT_TRUE(errors.Messages().empty()) << "no error box over the projector";
    // The phone is told the truth, and why.
    const Reply reply = Post(Port(), form->Remote->Secret(), R"({"do":"next","from":2})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("applied":false)"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("reason":"JPEG error #)"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("slide":2)"), std::string::npos) << reply.body;
    EXPECT_EQ(Show()->Console()->ErrorsShown(), 3);
    // Mended, the same key goes on.
    MakeSlide(series.File("Slide3.jpg"), SlideColor(3), 320, 240);
    Press(Show()->Projector(), Qt::Key_Right);
    EXPECT_EQ(Slide(), 3);
    EXPECT_TRUE(Near(ProjectorCentre(), SlideColor(3), 24));
    EXPECT_TRUE(Near(Published(), SlideColor(3), 24));
}

TEST_F(TalkNeverDropsTest, EveryWayInLivesThroughAFailureAndSaysItOnce) {
    OpenSeries({1, 2, 3}, 1);
    // A view that fails on whatever it hears, as any bug in a view might.
    struct Failing : TalkWatcher {
        int failures = 0;
        bool armed = false;
        void TalkChanged(TalkChange) override {
            if (armed) throw Exception("failure " + std::to_string(++failures));
        }
    } failing;
    form->Talk.Watch(&failing);
    form->JoinBtnClick(form->JoinBtn);
    ASSERT_NE(form->Join(), nullptr);
    form->StartSlideShow(true);
    ASSERT_NE(Show(), nullptr);
    PresenterConsole* console = Show()->Console();
    struct Way {
        const char* what;
        std::function<void()> enter;
        bool toConsole;  // in the show, errors are the console's to tell
    } ways[] = {
        {"projector key", [&] { Press(Show()->Projector(), Qt::Key_Right); }, true},
        {"projector click", [&] { Click(Show()->Projector(), Qt::LeftButton); }, true},
        {"console key", [&] { Press(console, Qt::Key_B); }, true},
        {"console pause button", [&] { console->PauseButton()->click(); }, true},
        {"console timer keys", [&] { Press(console, Qt::Key_T); }, true},
        {"phone command", [&] { Post(Port(), form->Remote->Secret(), R"({"do":"timer-reset"})"); }, true},
        {"main window key", [&] { Press(form->Handle(), Qt::Key_W); }, true},
        {"a queued call", [&] { QTimer::singleShot(0, [] { throw Exception("failure queued"); }); PumpFor(std::chrono::milliseconds(50)); }, true},
    };
    failing.armed = true;
    for (const Way& way : ways) {
        const int before = console->ErrorsShown();
        const int failuresBefore = failing.failures;
        way.enter();
        PumpFor(std::chrono::milliseconds(20));
        const bool queued = std::string(way.what) == "a queued call";
        // Each failure is told once (a phone's request also changes the viewers).
        EXPECT_EQ(console->ErrorsShown() - before, failing.failures - failuresBefore + (queued ? 1 : 0)) << way.what;
        EXPECT_TRUE(queued || failing.failures > failuresBefore) << way.what << " never reached the talk";
        EXPECT_TRUE(console->ErrorText().startsWith("failure")) << way.what << ": " << console->ErrorText().toStdString();
    }
    EXPECT_GE(failing.failures, 5);
    failing.armed = false;
    form->Talk.Unwatch(&failing);
    // After the show, an error of the join window is the main window's box.
    form->EndSlideShow();
    ErrorBoxRecorder errors;
    std::filesystem::remove(dir.File("kelvane.ini"));
    std::filesystem::create_directory(dir.File("kelvane.ini"));  // the settings cannot be written
    form->Join()->LookBackBox()->click();
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find("kelvane.ini"), std::string::npos) << errors.Messages()[0];
    std::filesystem::remove(dir.File("kelvane.ini"));
    // The program lives on: the talk still steps and publishes.
    const int at = Slide();
    form->PriorBtn->Click();
    EXPECT_EQ(Slide(), at - 1);
    EXPECT_TRUE(Near(Published(), SlideColor(at - 1), 24));
}

TEST_F(TalkNeverDropsTest, ThePairingCodeIsDrawnOnlyWhenAskedOnAScreenOfItsOwnAndNeverOncePaired) {
    OpenSeries({1, 2}, 1);
    form->StartSlideShow(true);
    ASSERT_NE(Show(), nullptr);
    // One screen (a laptop mirrored to the projector), Tab to the console.
    Press(Show()->Projector(), Qt::Key_Tab);
    PresenterConsole* console = Show()->Console();
    ASSERT_TRUE(console->isVisible());
    EXPECT_FALSE(console->ShowRemoteCodeButton()->isEnabled());
    console->ShowRemoteCodeButton()->click();
    EXPECT_FALSE(console->RemoteCodeDrawn());
    EXPECT_EQ(CodesIn(console->grab().toImage(), dir.File("console.png")), "");
    // On a console of its own, the code is drawn when asked for, and goes
    // once a phone is paired.
    console->SetRemoteCodeAllowed(true);
    EXPECT_FALSE(console->RemoteCodeDrawn()) << "not before it is asked for";
    console->ShowRemoteCodeButton()->click();
    ASSERT_TRUE(console->RemoteCodeDrawn());
    EXPECT_EQ(CodesIn(console->grab().toImage(), dir.File("console-asked.png")), form->RemotePairingUrl() + "\n");
    EXPECT_EQ(Post(Port(), form->Remote->Secret(), R"({"do":"timer-reset"})").status, 200);
    EXPECT_TRUE(form->Remote->Paired());
    EXPECT_FALSE(console->RemoteCodeDrawn());
    EXPECT_EQ(console->RemoteStatusText(), "Phone remote: paired");
    EXPECT_EQ(CodesIn(console->grab().toImage(), dir.File("console-paired.png")), "");
    // A new code pairs another phone: asked for again.
    console->NewRemoteCodeButton()->click();
    EXPECT_FALSE(form->Remote->Paired());
    EXPECT_FALSE(console->RemoteCodeDrawn());
    console->ShowRemoteCodeButton()->click();
    EXPECT_TRUE(console->RemoteCodeDrawn());
    form->EndSlideShow();
}

TEST_F(TalkNeverDropsTest, TheJoinWindowNeverDrawsTheRemoteCodeWhileTheScreenIsShared) {
    OpenSeries({1, 2}, 1);
    form->JoinBtnClick(form->JoinBtn);
    JoinWindow* join = form->Join();
    ASSERT_NE(join, nullptr);
    join->ShowRemoteTab(true);
    ASSERT_TRUE(join->RemoteCode().has_value());
    // Capture mode: the captured screen goes to the history and the handout.
    form->Talk.SetCaptureMode(true);
    EXPECT_FALSE(join->RemoteCode().has_value());
    EXPECT_EQ(CodesIn(join->grab().toImage(), dir.File("join-capture.png")), "");
    EXPECT_EQ(join->ShownText(), QString(kRemoteCapturingText));
    form->Talk.SetCaptureMode(false);
    EXPECT_TRUE(join->RemoteCode().has_value());
    // Paired: no code until a new one is made.
    EXPECT_EQ(Post(Port(), form->Remote->Secret(), R"({"do":"timer-reset"})").status, 200);
    EXPECT_FALSE(join->RemoteCode().has_value());
    EXPECT_EQ(join->ShownText(), QString(kRemotePairedText));
    form->NewRemoteCode();
    EXPECT_TRUE(join->RemoteCode().has_value());
}

TEST_F(TalkNeverDropsTest, InCaptureModeThePhoneKeepsTimeButNeitherStepsNorBlanks) {
    screen->picture = QImage(640, 480, QImage::Format_RGB32);
    screen->picture.fill(Qt::darkCyan);
    WriteSettings("Port=0\nSendScreen=1\nRefresh=1\n");
    Open();
    ASSERT_TRUE(form->State.CaptureMode);
    const std::string secret = form->Remote->Secret();
    for (const char* command : {R"({"do":"next","from":1})", R"({"do":"prior","from":2})", R"({"do":"goto","to":1,"from":2})",
                                R"({"do":"black","from":1})", R"({"do":"white","from":2})"}) {
        const int before = form->State.SlideNumber;
        const Reply reply = Post(Port(), secret, command);
        EXPECT_EQ(reply.status, 200) << command;
        EXPECT_NE(reply.body.find(R"("applied":false)"), std::string::npos) << command << reply.body;
        EXPECT_NE(reply.body.find(std::string("\"reason\":\"") + kRemoteCaptureReason), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find(R"("capture":true)"), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find(R"("notes":"")"), std::string::npos) << reply.body;
        EXPECT_EQ(form->State.SlideNumber, before) << command;
        EXPECT_EQ(form->Talk.CurrentBlanking(), Blanking::None) << command;
    }
    const Reply timer = Post(Port(), secret, R"({"do":"timer-pause"})");
    EXPECT_NE(timer.body.find(R"("applied":true)"), std::string::npos) << timer.body;
    // Capture ticks go through the talk: watchers see each file written.
    struct Ticks : TalkWatcher {
        int heard = 0;
        void TalkChanged(TalkChange change) override { heard += change == TalkChange::Capture; }
    } ticks;
    form->Talk.Watch(&ticks);
    const int before = form->State.SlideNumber;
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->State.SlideNumber, before == 2 ? 1 : 2);
    EXPECT_EQ(ticks.heard, 1);
    form->Talk.Unwatch(&ticks);
}

TEST_F(TalkNeverDropsTest, TheRemotesFailureTableForgetsOldGuessersButANewCodeForgivesNone) {
    OpenSeries({1, 2}, 1);
    form->Remote->SetFailureWindow(std::chrono::milliseconds(200));
    auto guess = [&](const std::string& from) {
        RawClient client(Port(), from);
        client.Send("GET /remote/state HTTP/1.1\r\nHost: phone\r\nConnection: close\r\nAuthorization: Bearer guess\r\n\r\n");
        return client.ReadToEnd();
    };
    for (int i = 1; i <= int(kRemoteFailureSweepMin); ++i) guess("127.0.1." + std::to_string(i));
    EXPECT_EQ(form->Remote->FailureEntries(), kRemoteFailureSweepMin);
    PumpFor(std::chrono::milliseconds(300));
    guess("127.0.2.1");
    EXPECT_EQ(form->Remote->FailureEntries(), 1u) << "old guessers are forgotten once their window passed";
    // A guesser past its allowance is held back, and stays so after a new code.
    form->Remote->SetFailureWindow(std::chrono::seconds(60));
    for (int i = 0; i < kRemoteFailuresAllowed; ++i) guess("127.0.3.1");
    form->NewRemoteCode();
    RawClient held(Port(), "127.0.3.1");
    held.Send("GET /remote/state HTTP/1.1\r\nHost: phone\r\nAuthorization: Bearer guess\r\n\r\n");
    EXPECT_EQ(held.ReadFor(std::chrono::milliseconds(100)), "") << "a new code forgave the guesser";
    EXPECT_TRUE(held.ReadToEnd().starts_with("HTTP/1.0 401"));
}
