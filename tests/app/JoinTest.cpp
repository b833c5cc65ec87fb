// The join window: the address list, the QR code as drawn, the window's
// keys, and how the main window opens it and keeps it and the caption in
// step with the server.
#include <QApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "JoinWindow.h"
#include "PhoneRemote.h"
#include "PresenterFixture.h"

namespace {

// A port nobody listens on right now.
// A socket listening on all interfaces on a port of its own, so the server
// cannot bind that port.
class BusyPort {
public:
    BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

void Press(QWidget* window, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
}

void DoubleClick(QWidget* window) {
    const QPointF at(window->width() / 2.0, 10);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &click);
}

// The quiet zone the QR standard asks for, in modules.
constexpr int kQuiet = 4;

bool IsBlack(QRgb c) { return (c & 0xffffff) == 0; }
bool IsWhite(QRgb c) { return (c & 0xffffff) == 0xffffff; }

// Where the code lies in a picture of the window: the top-left dark module
// and the module size, measured on the top-left finder square (7 modules).
int TabsBottom(const JoinWindow& window) {
    const QTabBar* tabs = window.findChild<QTabBar*>();
    return tabs ? tabs->geometry().bottom() + 1 : 0;
}

struct FoundCode {
    QPoint origin;
    int modulePixels = 0;
};

// The first black run below the window's tabs: the code's top-left corner.
FoundCode FindCode(const QImage& shot, int top) {
    for (int y = top; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (IsBlack(shot.pixel(x, y))) {
                int run = 0;
                while (x + run < shot.width() && IsBlack(shot.pixel(x + run, y))) ++run;
                return {QPoint(x, y), run / 7};
            }
    return {};
}

// The window shows exactly the code's modules, each a square of whole
// black or white pixels, inside a white quiet zone of four modules.
void ExpectCrispCode(JoinWindow& window, const std::string& where) {
    ASSERT_TRUE(window.Code().has_value()) << where;
    const QrCode& code = *window.Code();
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const FoundCode found = FindCode(shot, TabsBottom(window));
    ASSERT_GT(found.modulePixels, 0) << where;
    const int px = found.modulePixels;
    for (int my = -kQuiet; my < code.Size() + kQuiet; ++my) {
        for (int mx = -kQuiet; mx < code.Size() + kQuiet; ++mx) {
            const bool inside = mx >= 0 && my >= 0 && mx < code.Size() && my < code.Size();
            const bool dark = inside && code.Dark(mx, my);
            for (const QPoint corner : {QPoint(0, 0), QPoint(px - 1, 0), QPoint(0, px - 1), QPoint(px - 1, px - 1)}) {
                const QPoint at = found.origin + QPoint(mx * px, my * px) + corner;
                const QRgb c = shot.pixel(at);
                ASSERT_TRUE(dark ? IsBlack(c) : IsWhite(c))
                    << where << ": module " << mx << "," << my << " pixel " << at.x() << "," << at.y();
            }
        }
    }
}

TEST(JoinAddressList, UsableAddressesWithTheCaptionsFirst) {
    struct Case {
        const char* name;
        std::string local;
        std::vector<std::string> interfaces;
        std::vector<std::string> want;
    } cases[] = {
        {"one address", "192.168.1.20", {"127.0.0.1", "192.168.1.20"}, {"192.168.1.20"}},
        {"resolved name, no interface list", "198.51.100.7", {}, {"198.51.100.7"}},
        {"two adapters: the caption's leads", "10.0.0.5", {"127.0.0.1", "192.168.1.20", "10.0.0.5"},
         {"10.0.0.5", "192.168.1.20"}},
        {"three beside loopback and link-local", "192.168.1.20",
         {"127.0.0.1", "169.254.7.1", "192.168.1.20", "10.8.0.2", "172.16.5.9"},
         {"192.168.1.20", "10.8.0.2", "172.16.5.9"}},
        {"link-local beside a usable caption address", "192.168.1.20", {"169.254.7.1"}, {"192.168.1.20"}},
        {"link-local only: all of them", "169.254.7.1", {"127.0.0.1", "169.254.7.1", "169.254.9.9"},
         {"169.254.7.1", "169.254.9.9"}},
        {"unresolved name: interfaces in order", "", {"127.0.0.1", "192.168.1.20", "10.0.0.5"},
         {"192.168.1.20", "10.0.0.5"}},
        {"only loopback: what the name gave", "127.0.1.1", {"127.0.0.1"}, {"127.0.1.1"}},
        {"nothing at all", "", {"127.0.0.1"}, {}},
        {"an address on two interfaces, listed once", "10.0.0.5", {"10.0.0.5", "10.0.0.5"}, {"10.0.0.5"}},
    };
    for (const Case& c : cases) {
        const JoinAddressList list = MakeJoinAddressList(c.local, c.interfaces);
        EXPECT_EQ(list.addresses, c.want) << c.name;
        EXPECT_EQ(list.Default(), c.want.empty() ? "" : c.want.front()) << c.name;
    }
}

TEST(JoinAddressList, LinkLocalIsExactly169Dot254) {
    EXPECT_TRUE(IsLinkLocalAddress("169.254.0.0"));
    EXPECT_TRUE(IsLinkLocalAddress("169.254.255.255"));
    EXPECT_FALSE(IsLinkLocalAddress("169.253.255.255"));
    EXPECT_FALSE(IsLinkLocalAddress("169.255.0.1"));
    EXPECT_FALSE(IsLinkLocalAddress("not an address"));
}

TEST(JoinUrl, NamesThePortUnlessItIs80) {
    EXPECT_EQ(JoinUrl("10.0.0.5", 80), "http://10.0.0.5/live");
    EXPECT_EQ(JoinUrl("10.0.0.5", 8080), "http://10.0.0.5:8080/live");
    EXPECT_EQ(JoinUrl("203.0.113.254", 65535), "http://203.0.113.254:65535/live");
}

TEST(QrCode, RenderedModulesAreWholePixelSquaresInsideTheQuietZone) {
    const QrCode code = QrCode::Encode("http://203.0.113.254:65535/live");
    ASSERT_GE(code.Size(), 21);
    // Every code begins with a finder square: a dark ring, a light ring, a dark centre.
    EXPECT_TRUE(code.Dark(0, 0));
    EXPECT_FALSE(code.Dark(1, 1));
    EXPECT_TRUE(code.Dark(3, 3));
    EXPECT_FALSE(code.Dark(7, 7));
    for (const int px : {1, 3, 8}) {
        const QImage image = RenderQrCode(code, px);
        const int modules = code.Size() + 2 * kQuiet;
        ASSERT_EQ(image.size(), QSize(modules * px, modules * px));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int mx = x / px - kQuiet;
                const int my = y / px - kQuiet;
                const bool dark = mx >= 0 && my >= 0 && mx < code.Size() && my < code.Size() && code.Dark(mx, my);
                ASSERT_EQ(image.pixel(x, y) & 0xffffff, dark ? 0u : 0xffffffu) << px << ": " << x << "," << y;
            }
    }
}

TEST(QrCode, ModuleSizeIsTheLargestWholeSizeThatFits) {
    const QrCode code = QrCode::Encode("http://10.0.0.5/live");
    const int modules = code.Size() + 2 * kQuiet;
    EXPECT_EQ(QrModulePixels(code, modules * 5), 5);
    EXPECT_EQ(QrModulePixels(code, modules * 5 + modules - 1), 5);
    EXPECT_EQ(QrModulePixels(code, modules * 6), 6);
    EXPECT_EQ(QrModulePixels(code, 3), 1);
}

TEST(QrCode, TextBeyondTheLargestVersionRaises) {
    EXPECT_THROW(QrCode::Encode(std::string(3000, 'a')), Exception);
}

class JoinWindowTest : public ::testing::Test {
protected:
    JoinWindow window;
    const JoinAddressList three{{"192.168.1.20", "10.8.0.2", "172.16.5.9"}};
};

TEST_F(JoinWindowTest, FOrADoubleClickTogglesFullScreenAndEscCloses) {
    window.SetAddresses(three, 8080);
    window.show();
    Press(&window, Qt::Key_F);
    EXPECT_TRUE(window.isFullScreen());
    Press(&window, Qt::Key_F);
    EXPECT_FALSE(window.isFullScreen());
    DoubleClick(&window);
    EXPECT_TRUE(window.isFullScreen());
    DoubleClick(&window);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_TRUE(window.isVisible());
    Press(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(JoinWindowTest, ThePresentersChoiceStaysWhileItsAddressIsListed) {
    window.SetAddresses(three, 8080);
    EXPECT_TRUE(window.ListShown());
    EXPECT_EQ(window.ListedUrls(), (std::vector<std::string>{"http://192.168.1.20:8080/live",
                                                             "http://10.8.0.2:8080/live",
                                                             "http://172.16.5.9:8080/live"}));
    EXPECT_EQ(window.ShownUrl(), "http://192.168.1.20:8080/live");
    const QList<QRadioButton*> buttons = window.findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[1]->text(), "http://10.8.0.2:8080/live");
    buttons[1]->click();
    EXPECT_EQ(window.ShownUrl(), "http://10.8.0.2:8080/live");
    Press(&window, Qt::Key_3);
    EXPECT_EQ(window.ShownUrl(), "http://172.16.5.9:8080/live");
    EXPECT_TRUE(buttons[2]->isChecked());
    Press(&window, Qt::Key_9);  // no ninth address
    EXPECT_EQ(window.ShownUrl(), "http://172.16.5.9:8080/live");
    // A new port keeps the choice; so does a list in another order.
    window.SetAddresses({{"10.8.0.2", "172.16.5.9", "192.168.1.20"}}, 80);
    EXPECT_EQ(window.ShownUrl(), "http://172.16.5.9/live");
    // Gone: back to the first.
    window.SetAddresses({{"10.8.0.2", "192.168.1.20"}}, 80);
    EXPECT_EQ(window.ShownUrl(), "http://10.8.0.2/live");
    window.Choose(1);
    EXPECT_EQ(window.ShownUrl(), "http://192.168.1.20/live");
    const QrCode code = QrCode::Encode("http://192.168.1.20/live");
    ASSERT_TRUE(window.Code().has_value());
    ASSERT_EQ(window.Code()->Size(), code.Size());
    for (int y = 0; y < code.Size(); ++y)
        for (int x = 0; x < code.Size(); ++x) ASSERT_EQ(window.Code()->Dark(x, y), code.Dark(x, y)) << x << "," << y;
}

TEST_F(JoinWindowTest, OneAddressNeedsNoListAndNoneShowsNoCode) {
    window.SetAddresses({{"192.168.1.20"}}, 80);
    EXPECT_FALSE(window.ListShown());
    EXPECT_EQ(window.ShownUrl(), "http://192.168.1.20/live");
    EXPECT_TRUE(window.Code().has_value());
    window.SetAddresses({}, 80);
    EXPECT_FALSE(window.ListShown());
    EXPECT_EQ(window.ShownUrl(), "");
    EXPECT_FALSE(window.Code().has_value());
    window.show();
    const QImage shot = window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(JoinWindowTest, TheCodeGrowsWithTheWindowAndStaysCrisp) {
    window.SetAddresses(three, 65535);
    window.show();
    window.resize(window.minimumSize());
    ExpectCrispCode(window, "smallest");
    const int small =
        FindCode(window.grab().toImage().convertToFormat(QImage::Format_RGB32), TabsBottom(window)).modulePixels;
    window.resize(1200, 1000);
    ExpectCrispCode(window, "large");
    const int large =
        FindCode(window.grab().toImage().convertToFormat(QImage::Format_RGB32), TabsBottom(window)).modulePixels;
    EXPECT_GT(large, small * 2);
    EXPECT_GE(small, 6);
}

TEST_F(JoinWindowTest, BlackOnWhiteWhateverTheApplicationsColours) {
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    JoinWindow themed;
    themed.SetAddresses(three, 80);
    themed.show();
    const QImage shot = themed.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QApplication::setPalette(saved);
    EXPECT_TRUE(IsWhite(shot.pixel(2, 2)));
    EXPECT_TRUE(IsWhite(shot.pixel(shot.width() - 3, shot.height() / 2)));
    ExpectCrispCode(themed, "dark theme");
}

class JoinPresenterTest : public PresenterTest {
protected:
    void SetUp() override {
        screen->picture = QImage(320, 200, QImage::Format_RGB32);
        screen->picture.fill(Qt::darkCyan);
    }
    void Key(int key) {
        int k = key;
        form->OnKeyDown(form, k, 0);
    }
    bool JoinShown() const { return form->Join() && form->Join()->isVisible(); }
};

TEST_F(JoinPresenterTest, ButtonAfterTheArrowsInTheirStyle) {
    Open();
    EXPECT_EQ(form->JoinBtn->Left(), 166);
    EXPECT_EQ(form->JoinBtn->Top(), 7);
    EXPECT_EQ(form->JoinBtn->Width(), 25);
    EXPECT_EQ(form->JoinBtn->Height(), 25);
    EXPECT_GE(form->JoinBtn->Left(), form->NextBtn->Left() + form->NextBtn->Width());
    EXPECT_TRUE(form->JoinBtn->Transparent());
    EXPECT_EQ(form->JoinBtn->Widget()->toolTip(), "Show Join Code");
    const QImage face = form->JoinBtn->FaceImage();
    ASSERT_EQ(face.size(), QSize(24, 24));
    EXPECT_EQ(qAlpha(face.pixel(0, 0)), 0);  // the background shows around it
    EXPECT_EQ(face.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(face.pixelColor(3, 3), QColor(Qt::white));
}

TEST_F(JoinPresenterTest, CaptionNamesThePortUnlessItIs80) {
    struct Case {
        const char* port;
        std::string caption;
    } cases[] = {
        {"80", "Kelvane from 198.51.100.7"},
        {"8080", "Kelvane from 198.51.100.7:8080"},
        {"5734", "Kelvane from 198.51.100.7:5734"},
        {"http", "Kelvane from 198.51.100.7"},  // the service's port, 80
    };
    for (const Case& c : cases) {
        WriteSettings(std::string("Port=") + c.port + "\n");
        Open();
        EXPECT_EQ(form->Caption(), c.caption) << c.port;
        Close();
    }
    WriteSettings("Port=8080\n");
    addresses->host = std::nullopt;
    Open();
    EXPECT_EQ(form->Caption(), "Kelvane from ");  // no address: no port either
}

TEST_F(JoinPresenterTest, CaptionFollowsThePortChosenInTheOptionsDialog) {
    WriteSettings("Port=0\n");
    Open();
    for (const bool capture : {false, true, false}) {
        // Held until the server has it, so no other process can take it.
        HeldPort held("0.0.0.0");
        const std::string port = std::to_string(held.Port());
        CloseOptions("3", port, capture);
        form->OptionsClick(form->Options);
        ASSERT_TRUE(Listening());
        EXPECT_EQ(form->Caption(), "Kelvane from 198.51.100.7:" + port) << capture;
    }
    // A port the server cannot take still is the port the caption names,
    // with the button off until a start succeeds.
    BusyPort busy;
    CloseOptions("3", std::to_string(busy.Port()), true);
    EXPECT_THROW(form->OptionsClick(form->Options), ESocketException);
    EXPECT_FALSE(Listening());
    EXPECT_EQ(form->Caption(), "Kelvane from 198.51.100.7:" + std::to_string(busy.Port()));
    EXPECT_FALSE(form->JoinBtn->Enabled());
}

TEST_F(JoinPresenterTest, ButtonIsEnabledWhileTheServerListensInSlideMode) {
    WriteSettings("Port=0\n");
    Open();
    EXPECT_FALSE(form->JoinBtn->Enabled());
    Key(Qt::Key_J);
    EXPECT_EQ(form->Join(), nullptr);
    TempDir talk;
    MakeSlide(talk.File("Slide1.jpg"), Qt::red);
    form->OpenSeries(talk.File("Slide1.jpg"));
    ASSERT_TRUE(Listening());
    EXPECT_TRUE(form->JoinBtn->Enabled());
    // The slides button stops the server while the file dialog is open.
    bool enabledDuringDialog = true;
    TOpenDialog::ExecuteHook = [&](TOpenDialog&) {
        enabledDuringDialog = form->JoinBtn->Enabled();
        return false;
    };
    form->ShowBtnClick(form->Showbtn);
    TOpenDialog::ExecuteHook = nullptr;
    EXPECT_FALSE(enabledDuringDialog);
    EXPECT_TRUE(form->JoinBtn->Enabled());
    Key(Qt::Key_J);
    EXPECT_TRUE(JoinShown());
    // The port really listened on: the settings asked for any free one.
    EXPECT_EQ(form->Join()->ShownUrl(), "http://198.51.100.7:" + std::to_string(Port()) + "/live");
}

TEST_F(JoinPresenterTest, ButtonIsEnabledAfterTheOptionsDialogInEitherMode) {
    WriteSettings("Port=0\n");
    Open();
    CloseOptions("3", "0", false);  // no series yet, but the server listens
    form->OptionsClick(form->Options);
    ASSERT_TRUE(Listening());
    EXPECT_TRUE(form->JoinBtn->Enabled());
    CloseOptions("3", "0", true);
    form->OptionsClick(form->Options);
    ASSERT_TRUE(form->State.CaptureMode);
    EXPECT_TRUE(form->JoinBtn->Enabled());
    // J works in capture mode, where the arrow keys do nothing.
    Key(Qt::Key_J);
    EXPECT_TRUE(JoinShown());
}

TEST_F(JoinPresenterTest, ButtonInCaptureModeFollowsWhetherTheServerCouldStart) {
    WriteSettings("Port=0\nSendScreen=1\nRefresh=0\n");
    Open();
    ASSERT_TRUE(Listening());
    EXPECT_TRUE(form->JoinBtn->Enabled());
    Close();
    BusyPort busy;
    WriteSettings("Port=" + std::to_string(busy.Port()) + "\nSendScreen=1\nRefresh=0\n");
    ErrorBoxRecorder errors;
    Open();
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_FALSE(Listening());
    EXPECT_FALSE(form->JoinBtn->Enabled());
    Key(Qt::Key_J);
    EXPECT_EQ(form->Join(), nullptr);
}

TEST_F(JoinPresenterTest, WindowFollowsThePortAndTheAddressesOfANewSeries) {
    addresses->interfaces = {"127.0.0.1", "169.254.3.3", "198.51.100.7", "192.168.1.20", "10.8.0.2"};
    HeldPort heldFirst("0.0.0.0"), heldSecond("0.0.0.0");
    const std::string first = std::to_string(heldFirst.Port());
    WriteSettings("Port=" + first + "\n");
    Open();
    TempDir talk;
    MakeSlide(talk.File("Slide1.jpg"), Qt::red);
    form->OpenSeries(talk.File("Slide1.jpg"));
    form->JoinBtn->Click();
    ASSERT_TRUE(JoinShown());
    JoinWindow& join = *form->Join();
    // The caption's address first, then the other usable ones.
    EXPECT_EQ(join.ListedUrls(), (std::vector<std::string>{"http://198.51.100.7:" + first + "/live",
                                                           "http://192.168.1.20:" + first + "/live",
                                                           "http://10.8.0.2:" + first + "/live"}));
    EXPECT_EQ(join.ShownUrl(), "http://198.51.100.7:" + first + "/live");
    join.Choose(2);

    const std::string second = std::to_string(heldSecond.Port());
    CloseOptions("3", second, false);
    form->OptionsClick(form->Options);
    ASSERT_TRUE(Listening());
    EXPECT_EQ(join.ShownUrl(), "http://10.8.0.2:" + second + "/live");

    // The cable is pulled and a new series is opened: the window shows what is left.
    addresses->interfaces = {"127.0.0.1", "198.51.100.7", "192.168.1.20"};
    form->OpenSeries(talk.File("Slide1.jpg"));
    EXPECT_EQ(join.ListedUrls(), (std::vector<std::string>{"http://198.51.100.7:" + second + "/live",
                                                           "http://192.168.1.20:" + second + "/live"}));
    EXPECT_EQ(join.ShownUrl(), "http://198.51.100.7:" + second + "/live");
    // Closed with Esc and opened again: the same window, the same choice.
    join.Choose(1);
    Press(&join, Qt::Key_Escape);
    EXPECT_FALSE(JoinShown());
    Key(Qt::Key_J);
    EXPECT_TRUE(JoinShown());
    EXPECT_EQ(form->Join(), &join);
    EXPECT_EQ(join.ShownUrl(), "http://192.168.1.20:" + second + "/live");
}

}  // namespace

TEST_F(JoinPresenterTest, TheRemoteCodeIsOnATabOfItsOwnAndANewCodeUnpairs) {
    WriteSettings("Port=0\n");
    Open();
    MakeSlide(dir.File("Slide1.jpg"), SlideColor(1));
    form->OpenSeries(dir.File("Slide1.jpg"));
    Key(Qt::Key_J);
    JoinWindow* join = form->Join();
    ASSERT_NE(join, nullptr);
    EXPECT_FALSE(join->RemoteTabShown()) << "the window may be on the projector: the join code first";
    const std::string secret = form->Remote->Secret();
    // The address and port of the join code on show.
    const std::string site = join->ShownUrl().substr(0, join->ShownUrl().rfind('/'));
    EXPECT_EQ(join->RemoteUrl(), site + "/remote#key=" + secret);
    EXPECT_EQ(join->ShownUrl().find(secret), std::string::npos);

    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r");
    QApplication::sendEvent(join, &r);
    EXPECT_TRUE(join->RemoteTabShown());
    ASSERT_TRUE(join->RemoteCode().has_value());
    EXPECT_EQ(join->RemoteCode()->Size(), QrCode::Encode(join->RemoteUrl()).Size());
    EXPECT_TRUE(join->NewRemoteCodeButton()->isVisible());
    EXPECT_FALSE(join->LookBackBox()->isVisible());

    QKeyEvent n(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, "n");
    QApplication::sendEvent(join, &n);
    EXPECT_NE(form->Remote->Secret(), secret);
    EXPECT_EQ(join->RemoteUrl().find(secret), std::string::npos);
    EXPECT_NE(join->RemoteUrl().find(form->Remote->Secret()), std::string::npos);
    join->NewRemoteCodeButton()->click();
    EXPECT_EQ(join->RemoteUrl(), site + "/remote#key=" + form->Remote->Secret()) << "the button renews it too";
}

TEST_F(JoinPresenterTest, TheRelayTabShowsItsPublicAddressAndWhyTheTunnelIsDown) {
    // Nothing listens on port 1: ssh gives up at once with its own reason.
    WriteSettings("Port=0\nRelayTunnel=talks@127.0.0.1:1\n");
    Open();
    MakeSlide(dir.File("Slide1.jpg"), SlideColor(1));
    form->OpenSeries(dir.File("Slide1.jpg"));
    Key(Qt::Key_J);
    JoinWindow* join = form->Join();
    ASSERT_NE(join, nullptr);
    EXPECT_FALSE(join->RelayTabShown()) << "the room's own code first";
    QKeyEvent i(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i");
    QApplication::sendEvent(join, &i);
    ASSERT_TRUE(join->RelayTabShown());
    EXPECT_EQ(join->RelayUrl(), "https://127.0.0.1/live");
    ASSERT_TRUE(join->RelayCode().has_value());
    EXPECT_EQ(join->RelayCode()->Size(), QrCode::Encode(join->RelayUrl()).Size());
    EXPECT_FALSE(join->LookBackBox()->isVisible());
    EXPECT_TRUE(join->RelayStateLabel()->isVisible());
    EXPECT_TRUE(PumpUntil([&] {
        return join->RelayStateLabel()->text().contains("trying again in") &&
               join->RelayStateLabel()->text().contains("refused");
    })) << join->RelayStateLabel()->text().toStdString();
}

TEST_F(JoinPresenterTest, WithoutARelayThereIsNoRelayTab) {
    for (const char* setting : {"", "RelayTunnel=-oProxyCommand=x\n", "RelayTunnel=a b@host\n"}) {
        WriteSettings(std::string("Port=0\n") + setting);
        Open();
        MakeSlide(dir.File("Slide1.jpg"), SlideColor(1));
        form->OpenSeries(dir.File("Slide1.jpg"));
        Key(Qt::Key_J);
        ASSERT_NE(form->Join(), nullptr);
        QKeyEvent i(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i");
        QApplication::sendEvent(form->Join(), &i);
        EXPECT_FALSE(form->Join()->RelayTabShown()) << setting;
        Close();
    }
}
