// The parts of Wayland screen capture that need no desktop: turning stream
// frames into pictures, choosing the back end, keeping the portal's token.
#include <gtest/gtest.h>

#include <QColor>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Capture.h"
#include "FrameConversion.h"
#include "IniFiles.h"
#include "PipeWireStream.h"
#include "PortalScreenSource.h"
#include "TestSupport.h"

namespace {

// Two rows of two pixels: red, green / blue, a grey with distinct channels.
const QColor kPixels[2][2] = {{QColor(255, 0, 0), QColor(0, 255, 0)}, {QColor(0, 0, 255), QColor(10, 20, 30)}};

struct LayoutCase {
    FrameFormat format;
    const char* name;
    // Byte order of one pixel: 'r', 'g', 'b', or 'p' for padding/alpha.
    const char* bytes;
};

const LayoutCase kLayouts[] = {
    {FrameFormat::BGRx, "BGRx", "bgrp"}, {FrameFormat::RGBx, "RGBx", "rgbp"}, {FrameFormat::xRGB, "xRGB", "prgb"},
    {FrameFormat::xBGR, "xBGR", "pbgr"}, {FrameFormat::BGRA, "BGRA", "bgrp"}, {FrameFormat::RGBA, "RGBA", "rgbp"},
    {FrameFormat::ARGB, "ARGB", "prgb"}, {FrameFormat::ABGR, "ABGR", "pbgr"}, {FrameFormat::RGB, "RGB", "rgb"},
    {FrameFormat::BGR, "BGR", "bgr"},
};

// The frame of kPixels in `layout`, rows `stride` bytes apart; padding and
// alpha bytes hold `pad`, the bytes past each row 0xee.
std::vector<uint8_t> Frame(const LayoutCase& layout, int stride, uint8_t pad) {
    const int bpp = static_cast<int>(std::strlen(layout.bytes));
    std::vector<uint8_t> frame(size_t(stride) * 2, 0xee);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int i = 0; i < bpp; ++i) {
                const QColor& c = kPixels[y][x];
                const char what = layout.bytes[i];
                frame[size_t(y * stride + x * bpp + i)] =
                    uint8_t(what == 'r' ? c.red() : what == 'g' ? c.green() : what == 'b' ? c.blue() : pad);
            }
    return frame;
}

TEST(FrameConversion, EveryLayoutGivesTheSameOpaquePicture) {
    for (const LayoutCase& layout : kLayouts) {
        const int bpp = FrameBytesPerPixel(layout.format);
        ASSERT_EQ(bpp, static_cast<int>(std::strlen(layout.bytes))) << layout.name;
        // Tight rows, and rows padded to a wider stride as compositors do.
        for (const int stride : {2 * bpp, 2 * bpp + 5, 64}) {
            // Padding of 0 (XRGB8888 as sent) and partial alpha must both end opaque.
            for (const uint8_t pad : {uint8_t(0), uint8_t(0x80)}) {
                const std::vector<uint8_t> frame = Frame(layout, stride, pad);
                const QImage image = ConvertFrame(frame.data(), frame.size(), 2, 2, stride, layout.format);
                ASSERT_FALSE(image.isNull()) << layout.name << " stride " << stride;
                EXPECT_EQ(image.format(), QImage::Format_RGB32);
                EXPECT_EQ(image.size(), QSize(2, 2));
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 2; ++x)
                        EXPECT_EQ(image.pixel(x, y), kPixels[y][x].rgb() | 0xff000000u)
                            << layout.name << " stride " << stride << " pad " << int(pad) << " at " << x << "," << y;
            }
        }
    }
}

TEST(FrameConversion, LastRowNeedsNoPaddingAfterIt) {
    // Producers may cut the buffer right after the last row's pixels.
    const LayoutCase& bgrx = kLayouts[0];
    std::vector<uint8_t> frame = Frame(bgrx, 16, 0);
    frame.resize(16 + 8);
    const QImage image = ConvertFrame(frame.data(), frame.size(), 2, 2, 16, FrameFormat::BGRx);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(1, 1), kPixels[1][1].rgb());
}

TEST(FrameConversion, FramesThatDoNotFitGiveNoPicture) {
    const std::vector<uint8_t> frame(64, 0x40);
    struct Case {
        const char* what;
        size_t size;
        int width, height, stride;
        FrameFormat format;
    } cases[] = {
        {"rows shorter than their pixels", 64, 4, 2, 15, FrameFormat::BGRx},
        {"buffer shorter than the rows", 56, 4, 3, 24, FrameFormat::BGRx},
        {"last row one byte short", 19, 2, 2, 12, FrameFormat::BGRx},
        {"three-byte rows too short", 64, 5, 2, 14, FrameFormat::RGB},
        {"no width", 64, 0, 2, 8, FrameFormat::BGRx},
        {"no height", 64, 2, 0, 8, FrameFormat::BGRx},
        {"negative width", 64, -2, 2, 8, FrameFormat::BGRx},
        {"no stride", 64, 2, 2, 0, FrameFormat::BGRx},
        {"negative stride", 64, 2, 2, -8, FrameFormat::BGRx},
        {"size overflowing 32 bits", 64, 65536, 65536, 262144, FrameFormat::BGRx},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ConvertFrame(frame.data(), c.size, c.width, c.height, c.stride, c.format).isNull()) << c.what;
    EXPECT_TRUE(ConvertFrame(nullptr, 64, 2, 2, 8, FrameFormat::BGRx).isNull()) << "no data";
    EXPECT_FALSE(ConvertFrame(frame.data(), 20, 2, 2, 12, FrameFormat::BGRx).isNull()) << "exactly enough";
}

TEST(CaptureBackEnd, WaylandSessionsUseThePortalEverythingElseQt) {
    struct Case {
        const char* waylandDisplay;
        const char* platform;
        CaptureBackEnd expected;
    } cases[] = {
        {nullptr, "xcb", CaptureBackEnd::X11},            // X11 desktop, Xvfb
        {"", "xcb", CaptureBackEnd::X11},                 // an empty variable is no session
        {nullptr, "offscreen", CaptureBackEnd::X11},
        {"wayland-0", "wayland", CaptureBackEnd::Portal},
        {"wayland-0", "xcb", CaptureBackEnd::Portal},     // through Xwayland: its grab shows nothing of Wayland windows
        {"/run/user/1000/wayland-1", "xcb", CaptureBackEnd::Portal},
        {nullptr, "wayland", CaptureBackEnd::Portal},     // socket given another way (WAYLAND_SOCKET)
        {nullptr, "wayland-egl", CaptureBackEnd::Portal},
        {"", "wayland-egl", CaptureBackEnd::Portal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseCaptureBackEnd(c.waylandDisplay, c.platform), c.expected)
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " / " << c.platform;
}

TEST(PortalToken, StoredUnderOurKeyBesideTheOtherSettings) {
    TempDir dir;
    const std::string ini = dir.File("kelvane.ini");
    EXPECT_EQ(ReadPortalToken(ini), "") << "no file yet";
    const std::string before = "[Settings]\r\nTop=120\r\nSendScreen=1\r\n[Other]\r\nPortalRestoreToken=theirs\r\n";
    dir.Write("kelvane.ini", before);
    EXPECT_EQ(ReadPortalToken(ini), "") << "another section's key is not ours";

    StorePortalToken(ini, "c2379a2f-d0d5-48c2-a962-3a8b156ffb82");
    EXPECT_EQ(dir.Read("kelvane.ini"),
              "[Settings]\r\nTop=120\r\nSendScreen=1\r\nPortalRestoreToken=c2379a2f-d0d5-48c2-a962-3a8b156ffb82\r\n"
              "[Other]\r\nPortalRestoreToken=theirs\r\n");
    EXPECT_EQ(ReadPortalToken(ini), "c2379a2f-d0d5-48c2-a962-3a8b156ffb82");
    EXPECT_EQ(TIniFile(ini).ReadInteger("Settings", "Top", 0), 120);

    // Each run's new token replaces the used one in place.
    StorePortalToken(ini, "next-token");
    EXPECT_EQ(ReadPortalToken(ini), "next-token");
    // A portal that gives none leaves nothing to restore next time.
    StorePortalToken(ini, "");
    EXPECT_EQ(ReadPortalToken(ini), "");
    EXPECT_EQ(dir.Read("kelvane.ini"),
              "[Settings]\r\nTop=120\r\nSendScreen=1\r\nPortalRestoreToken=\r\n[Other]\r\nPortalRestoreToken=theirs\r\n");
}

TEST(PortalToken, HostileTokenCannotAddSettings) {
    TempDir dir;
    const std::string ini = dir.File("kelvane.ini");
    StorePortalToken(ini, "abc\nSendScreen=1");
    EXPECT_EQ(ReadPortalToken(ini), "abc");
    EXPECT_FALSE(TIniFile(ini).ValueExists("Settings", "SendScreen"));
}

TEST(PipeWireStream, AConnectionThatClosesEndsTheStream) {
    // The far end of the portal's PipeWire socket goes away before a frame.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[1]);
    try {
        PipeWireStream stream(fds[0], 42, 1);
        EXPECT_TRUE(PumpUntil([&] { return stream.Ended(); }));
        EXPECT_FALSE(stream.HasFrame());
        EXPECT_TRUE(stream.LatestFrame().isNull());
        EXPECT_NE(stream.EndReason(), "");
    } catch (const Exception& e) {
        // Refusing the connection at once is as good as ending it.
        EXPECT_NE(std::string(e.what()).find("Cannot capture the screen"), std::string::npos) << e.what();
    }
}

TEST(PipeWireStream, GarbageFromTheConnectionEndsTheStream) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    PipeWireStream stream(fds[0], 42, 1);
    const std::string garbage(4096, '\xff');
    ASSERT_EQ(::write(fds[1], garbage.data(), garbage.size()), ssize_t(garbage.size()));
    ::close(fds[1]);
    EXPECT_TRUE(PumpUntil([&] { return stream.Ended(); }));
    EXPECT_FALSE(stream.HasFrame());
}

}  // namespace
