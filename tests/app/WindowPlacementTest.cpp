// Saved window bounds against the screens connected at start, and the
// port for one run.
#include <QGuiApplication>
#include <QScreen>

#include "PresenterFixture.h"
#include "WindowPlacement.h"

namespace {

TEST(WindowPlacement, KeepsBoundsOnAScreenAndBringsLostOnesToThePrimary) {
    // A laptop at the origin and a projector to its right.
    const QRect laptop(0, 0, 1920, 1080);
    const QRect projector(1920, 0, 1280, 720);
    const QList<QRect> both{laptop, projector};
    const QList<QRect> laptopOnly{laptop};
    struct Case {
        const char* what;
        QRect bounds;
        QList<QRect> screens;
        QRect expected;
    } cases[] = {
        {"on the laptop", QRect(193, 109, 416, 364), laptopOnly, QRect(193, 109, 416, 364)},
        {"on the projector while it is there", QRect(2000, 100, 800, 500), both, QRect(2000, 100, 800, 500)},
        {"projector unplugged: centred on the primary", QRect(2000, 100, 800, 500), laptopOnly,
         QRect(560, 290, 800, 500)},
        {"across both screens", QRect(1800, 100, 400, 300), both, QRect(1800, 100, 400, 300)},
        {"mostly off the right edge, a title bar's worth on", QRect(1920 - 32, 500, 416, 364), laptopOnly,
         QRect(1920 - 32, 500, 416, 364)},
        {"too little on the screen to grab", QRect(1920 - 31, 500, 416, 364), laptopOnly, QRect(752, 358, 416, 364)},
        {"above the screen, only the bottom edge on", QRect(100, -360, 416, 364), laptopOnly,
         QRect(752, 358, 416, 364)},
        {"far away at negative coordinates", QRect(-5000, -5000, 416, 364), laptopOnly, QRect(752, 358, 416, 364)},
        {"larger than the primary: shrunk to it", QRect(4000, 0, 2560, 1440), laptopOnly, QRect(0, 0, 1920, 1080)},
        {"a tiny window fully on the screen", QRect(10, 10, 20, 20), laptopOnly, QRect(10, 10, 20, 20)},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceOnScreens(c.bounds, c.screens, laptop), c.expected) << c.what;
    // The primary screen need not be at the origin.
    EXPECT_EQ(PlaceOnScreens(QRect(0, 0, 400, 300), {projector}, projector), QRect(2360, 210, 400, 300));
}

TEST_F(PresenterTest, StoredBoundsOffEveryScreenOpenOnThePrimary) {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    WriteSettings("Left=" + std::to_string(primary.right() + 2000) + "\nTop=50\nWidth=300\nHeight=200\n");
    Open();
    EXPECT_EQ(QRect(form->Left(), form->Top(), form->Width(), form->Height()),
              QRect(primary.center().x() - 149, primary.center().y() - 99, 300, 200));
}

TEST_F(PresenterTest, StoredBoundsOnTheScreenAreKeptExactly) {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    // Half off the bottom right corner, but reachable.
    const int left = primary.right() - 100, top = primary.bottom() - 80;
    WriteSettings("Left=" + std::to_string(left) + "\nTop=" + std::to_string(top) + "\nWidth=300\nHeight=200\n");
    Open();
    EXPECT_EQ(QRect(form->Left(), form->Top(), form->Width(), form->Height()), QRect(left, top, 300, 200));
}

TEST_F(PresenterTest, PortForOneRunWinsOverTheSettingsAndIsNotStored) {
    struct Case {
        const char* settings;
        std::string port, defaultPort, expected;
    } cases[] = {
        // --port 0: one free port taken at start, named by its number.
        {"Port=9000\n", "0", "80", "free"},
        {"", "0", "80", "free"},
        {"", "", "80", "80"},
        {"", "", "8080", "8080"},           // an installed program without a Port key
        {"Port=9000\n", "", "8080", "9000"},  // a stored port stays the presenter's choice
    };
    for (const Case& c : cases) {
        WriteSettings(c.settings);
        port = c.port;
        defaultPort = c.defaultPort;
        Open();
        if (c.expected == "free") {
            int number = 0;
            EXPECT_TRUE(TryStrToInt(form->HttpServer1->Port(), number) && number > 0 && number < 65536)
                << form->HttpServer1->Port();
        } else {
            EXPECT_EQ(form->HttpServer1->Port(), c.expected) << c.settings << " --port " << c.port;
        }
        Close();
        EXPECT_EQ(Settings().find("Port=") != std::string::npos, std::string(c.settings).size() > 0) << c.settings;
    }
}

}  // namespace
