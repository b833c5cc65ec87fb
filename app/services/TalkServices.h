#pragma once
// The talk's services beside the main window: the live viewer's hub, the
// live pictures of the neighbouring slides made ahead, the phone remote, the
// slides' text reader, the relay tunnel, the slide show and the join window.
// Made once for the run, in this order, freed in the reverse; each reads its
// own settings keys and adds its own addresses to the server's table of
// routes. The main window is one view of them: it asks them and publishes
// through them, but routes none of their addresses and reads none of their
// settings.
#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "HttpRoutes.h"
#include "LiveProtocol.h"
#include "PictureSize.h"
#include "Presentation.h"

class JoinWindow;
class LiveAhead;
class LiveHub;
class PhoneRemote;
class QWidget;
class RelayPublisher;
class RelayTunnel;
class SlideShow;
class TalkText;
class TIniFile;
class THttpServer;
struct TextSource;

// What the services ask of the window that shows the talk.
struct TalkServicesHost {
    std::function<std::string()> localAddress;                     // the address in the caption
    std::function<std::vector<std::string>()> interfaceAddresses;  // every address of the machine
    std::function<int()> viewerPort;                               // the port viewers use
    std::function<QWidget*()> mainWindow;                          // whose screen the console takes
};

class TalkServices : private TalkWatcher {
public:
    TalkServices(Presentation& talk, THttpServer& server, std::string settingsFile, TalkServicesHost host);
    ~TalkServices();
    TalkServices(const TalkServices&) = delete;
    TalkServices& operator=(const TalkServices&) = delete;

    // Reads the services' own keys of the settings file (once, at start).
    void ReadSettings(TIniFile& ini);

    LiveHub& Live() const { return *live_; }
    PhoneRemote& Remote() const { return *remote_; }
    // The addresses every feature answers on the server.
    const HttpRoutes& Routes() const { return routes_; }
    // The box the live viewer's rendition fits in.
    PictureSize LiveBox() const { return liveBox_; }

    // Publishing, after slide.jpg: a slide's picture goes to the live
    // viewers at once when it was made ahead (true), else after slide.jpg.
    bool PublishAhead(const std::string& source);
    void PublishSlide(const std::string& source);
    // The screen captured last, sent to live viewers when it changed.
    void PublishScreen(const QImage& screen, bool changed);
    // The refresh interval, for viewers that cannot hold a stream.
    void SetRefreshSeconds(int seconds);

    // Connections of the server: viewers are the connections open for a
    // page or its stream, not those a live page keeps for its pictures nor
    // the phone's. Told to the talk.
    void ConnectionOpened();
    void ConnectionClosed(const THttpConnection* client);

    // The server listens (again) / stopped.
    void ServerStarted();

    // The slide show from the slide on show (fromCurrent) or from slide 1.
    void StartShow(bool fromCurrent);
    void EndShow();
    SlideShow* Show() const { return show_.get(); }

    // The join window, made once asked for; it lives for the run.
    void ShowJoinWindow();
    JoinWindow* Join() const { return join_.get(); }
    void UpdateJoinWindow();

    // What viewers may do beyond following, stored in the settings.
    void SetAudienceRights(AudienceRights rights);
    // The phone remote's pairing address, and a new secret for it.
    std::string RemotePairingUrl() const;
    void NewRemoteCode();
    // "http://ADDRESS:PORT/live", as viewers type it.
    std::string LiveViewerUrl() const;

private:
    void TalkChanged(TalkChange change) override;
    void AddRoutes();
    void ReadLiveBox(TIniFile& ini);
    void ReadRelayTunnel(TIniFile& ini);
    void ReadRelayAddresses(TIniFile& ini);
    void ReadAudienceRights(TIniFile& ini);
    void ReadTextReader(TIniFile& ini);
    void ReadShowScreen(TIniFile& ini);
    std::string RelayStateText() const;
    void RelayChanged();
    void ShowRelay();
    void ShowRemoteCodes();
    void PrepareNeighbours();
    // The slide's ink that goes with its live picture; none for a screen.
    std::optional<std::string> SlideInkText() const;
    TextSource CurrentTextSource() const;
    void NoteHelper(const THttpConnection* client, bool helper);
    void CountViewers();
    void AddressRefused(const std::string& address);

    Presentation& talk_;
    THttpServer& server_;
    std::string settingsFile_;
    TalkServicesHost host_;
    HttpRoutes routes_;
    PictureSize liveBox_;

    std::unique_ptr<LiveHub> live_;
    // The live pictures of the slides before and after the one on show.
    std::unique_ptr<LiveAhead> ahead_;
    std::unique_ptr<PhoneRemote> remote_;
    // Reads the text on each picture published; gone before the live hub.
    std::unique_ptr<TalkText> text_;
    // The SSH tunnel to a relay for viewers beyond the room, when one is
    // set, the port it forwards to, and the viewers' HTTPS port there.
    std::unique_ptr<RelayTunnel> tunnel_;
    int tunnelPort_ = 0;
    int relayHttpsPort_ = 443;
    std::string tunnelError_;  // the last error told on the terminal
    // The live viewer's notices, published once to the relay's pub/sub
    // module through the tunnel; gone before the tunnel.
    std::unique_ptr<RelayPublisher> publisher_;
    std::string publishError_;  // the last publishing error told on the terminal
    std::unique_ptr<JoinWindow> join_;
    std::unique_ptr<SlideShow> show_;
    std::string showScreen_;

    // The slide whose live picture went out before slide.jpg.
    std::string livePublished_;
    // Open connections, and those of them that serve a viewer's page without
    // being one (kept picture and text connections, the phone's).
    int connections_ = 0;
    std::unordered_set<const THttpConnection*> helpers_;
    // Addresses that sent a request on behalf of others (Via,
    // X-Forwarded-For), and those the presenter was told of at the cap.
    std::unordered_set<std::string> forwarders_;
    std::unordered_set<std::string> toldForwarders_;
    std::string forwarderNotice_;
};

// The keys of the settings file the services read, in its one section.
// The relays' addresses, which may hold many connections (a list).
inline constexpr const char* kRelayAddressesKey = "RelayAddresses";
// The relay host the SSH tunnel goes to: user@host[:port].
inline constexpr const char* kRelayTunnelKey = "RelayTunnel";
// The screen the slide show goes to (a name or a number from 1).
inline constexpr const char* kShowScreenKey = "ShowScreen";
// Whether viewers may look back through the slides shown, and download them
// as a PDF (both on unless set to 0).
inline constexpr const char* kLookBackKey = "LookBack";
inline constexpr const char* kHandoutKey = "Handout";
// The languages pictures are read in, as Tesseract names them joined by '+'
// ("eng+deu"); empty turns reading pictures off.
inline constexpr const char* kOcrLanguagesKey = "OcrLanguages";
inline constexpr const char* kDefaultOcrLanguages = "eng";

// What the join window's remote tab says instead of drawing the code.
inline constexpr const char* kRemotePairedText = "A phone is paired: a new remote code pairs another";
inline constexpr const char* kRemoteCapturingText = "Not while the screen is shared";
