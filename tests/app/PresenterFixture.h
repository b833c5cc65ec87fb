#pragma once
// A presenter window over a temporary program folder, with the machine's
// address and screen answered by the test.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "About.h"
#include "Application.h"
#include "Files.h"
#include "SlideSeries.h"
#include "Capture.h"
#include "LocalAddress.h"
#include "Slide.h"
#include "RawClient.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeFull;
using testpictures::Near;

struct FakeAddresses : AddressSource {
    std::optional<std::vector<std::string>> host = std::vector<std::string>{"192.0.2.10", "198.51.100.7"};
    std::vector<std::string> interfaces;
    std::optional<std::vector<std::string>> HostAddresses() override { return host; }
    std::string DefaultRouteAddress() override { return {}; }
    std::vector<std::string> InterfaceAddresses() override { return interfaces; }
};

struct FakeScreen : ScreenSource {
    QImage picture;
    bool refuse = false;
    bool refuseOpen = false;  // like a user who declines to share the screen
    bool ended = false;       // like a stream that ended (screen locked)
    int grabs = 0;
    int opens = 0;
    int closes = 0;
    // Runs once inside the next Open, as events run while a desktop's sharing dialog is up.
    std::function<void()> whileOpening;
    void Open() override;
    void Close() override { ++closes; }
    QImage GrabPrimaryScreen() override;
};

// A JPEG slide of one colour (quality 90, our own encoder).
void MakeSlide(const std::string& path, const QColor& color, int width = 64, int height = 48);
// A slide of random pixels around a centre block of SlideColor(n); its
// JPEG is large.
void MakeNoisySlide(const std::string& path, int n, int width = 400, int height = 300);
// The colour at the centre of a JPEG file, decoded by libjpeg.
QColor CentreColor(const std::string& path);
// The size of a JPEG file's picture.
QSize JpegSize(const std::string& path);
// A distinct colour for slide n.
QColor SlideColor(int n);

class PresenterTest : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    // Writes the settings file, "[Settings]" plus the given lines.
    void WriteSettings(const std::string& lines) { dir.Write("kelvane.ini", "[Settings]\n" + lines); }
    // Makes both windows as the program entry does.
    void Open();
    // Frees both windows, running the exit sequence.
    void Close();
    std::string Settings() const { return dir.Read("kelvane.ini"); }
    std::string ProgramDir() const { return dir.Path(); }
    int Port() const { return form->HttpServer1->BoundPort(); }
    bool Listening() const { return Port() != 0; }
    // Closes the options dialog by its close box after setting its fields.
    void CloseOptions(const std::string& refresh, const std::string& port, bool capture);

    TempDir dir;
    // The program's --port, and its port without a Port key.
    std::string port;
    std::string defaultPort = "80";
    std::shared_ptr<FakeAddresses> addresses = std::make_shared<FakeAddresses>();
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    TForm1* form = nullptr;
    TForm2* options = nullptr;
};
