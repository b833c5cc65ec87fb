// Viewers are people, not connections: a live page's kept picture
// connections and the phone's do not count, an idle kept connection never
// takes the place of another person behind the same address, and a relay
// that fills its address's share is named to the presenter once.
#include <QTimer>
#include <iostream>
#include <sstream>

#include "JoinWindow.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "PhoneRemote.h"
#include "PresenterFixture.h"

namespace {

class ViewerCountTest : public PresenterTest {
protected:
    void OpenSeries(int perAddress = kMaxConnectionsPerAddress) {
        WriteSettings("Port=0\n");
        Open();
        form->HttpServer1->MaxConnectionsPerAddress = perAddress;
        for (int n = 1; n <= 2; ++n) MakeSlide(dir.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n), 320, 240);
        form->OpenSeries(dir.File("Slide1.jpg"));
    }
    // A live page's stream, from `from`, with its first event read.
    std::unique_ptr<RawClient> Stream(const std::string& from = {}, const std::string& extra = {}) {
        auto client = std::make_unique<RawClient>(Port(), from);
        client->Send("GET /live/events HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
        std::string got;
        PumpUntil([&] {
            got += client->ReadFor(std::chrono::milliseconds(0));
            return got.find("data: ") != std::string::npos || client->Ended();
        });
        return client;
    }
    // A connection a browser keeps after fetching the current picture.
    std::unique_ptr<RawClient> KeptPicture(const std::string& from = {}) {
        auto client = std::make_unique<RawClient>(Port(), from);
        client->Send("GET " + PictureAddress(form->Live->History().Current()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string got;
        PumpUntil([&] {
            got += client->ReadFor(std::chrono::milliseconds(0));
            const size_t end = got.find("\r\n\r\n");
            return end != std::string::npos && got.size() > end + 4 + 100;
        });
        PumpFor(std::chrono::milliseconds(30));
        return client;
    }
    std::string Count() const { return form->Usrcnt->Caption(); }
};

}  // namespace

TEST_F(ViewerCountTest, AViewerWithItsKeptConnectionsAndThePhoneCountAsOne) {
    OpenSeries();
    auto stream = Stream();
    auto pictures = KeptPicture();
    auto text = KeptPicture();
    EXPECT_TRUE(PumpUntil([&] { return Count() == "1"; })) << Count();
    // The presenter's phone is no viewer.
    RawClient phone(Port());
    phone.Send("GET /remote/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + form->Remote->Secret() + "\r\n\r\n");
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(form->Talk.Viewers(), 1);
    // A kept connection that opens a stream later is a viewer.
    pictures->Send("GET /live/events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(PumpUntil([&] { return Count() == "2"; })) << Count();
    stream.reset();
    EXPECT_TRUE(PumpUntil([&] { return Count() == "1"; })) << Count();
}

TEST_F(ViewerCountTest, IdleKeptConnectionsGiveWayToPeopleBehindTheSameAddress) {
    OpenSeries(4);
    const std::string nat = "127.0.0.5";
    std::vector<std::unique_ptr<RawClient>> kept, streams;
    for (int i = 0; i < 4; ++i) kept.push_back(KeptPicture(nat));
    // Four more people behind the same address: each takes an idle place.
    for (int i = 0; i < 4; ++i) {
        streams.push_back(Stream(nat));
        EXPECT_FALSE(streams.back()->Ended()) << "person " << i + 1 << " was turned away";
    }
    EXPECT_TRUE(PumpUntil([&] { return Count() == "4"; })) << Count();
    int closed = 0;
    for (auto& client : kept) {
        client->ReadFor(std::chrono::milliseconds(20));
        closed += client->Ended();
    }
    EXPECT_EQ(closed, 4);
    // The share is full of people: a fifth is turned away.
    auto fifth = Stream(nat);
    EXPECT_TRUE(PumpUntil([&] {
        fifth->ReadFor(std::chrono::milliseconds(0));
        return fifth->Ended();
    }));
    for (auto& client : streams) EXPECT_FALSE(client->Ended());
}

TEST_F(ViewerCountTest, ARelayAtItsAddressesShareIsNamedOnceWithTheSetting) {
    OpenSeries(2);
    form->JoinBtnClick(form->JoinBtn);
    ASSERT_NE(form->Join(), nullptr);
    std::ostringstream said;
    std::streambuf* previous = std::cerr.rdbuf(said.rdbuf());
    const std::string relay = "127.0.0.6";
    const std::string forwarded = "X-Forwarded-For: 192.168.1.20\r\nVia: 1.1 relay\r\n";
    auto a = Stream(relay, forwarded), b = Stream(relay, forwarded);
    auto refused = Stream(relay, forwarded);
    auto again = Stream(relay, forwarded);
    // Another full address that forwards for no one is not named.
    auto c = Stream("127.0.0.7"), d = Stream("127.0.0.7"), e = Stream("127.0.0.7");
    std::cerr.rdbuf(previous);
    const std::string text = said.str();
    EXPECT_NE(text.find(relay + " forwards for others"), std::string::npos) << text;
    EXPECT_NE(text.find("RelayAddresses"), std::string::npos) << text;
    EXPECT_EQ(text.find(relay), text.rfind(relay)) << "told once: " << text;
    EXPECT_EQ(text.find("127.0.0.7"), std::string::npos) << text;
    EXPECT_NE(form->Join()->NoticeText().toStdString().find(relay), std::string::npos);
    EXPECT_NE(form->Join()->NoticeText().toStdString().find("RelayAddresses"), std::string::npos);
}
