#include "TalkServices.h"

#include <QMetaObject>
#include <QWidget>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "Application.h"
#include "Capture.h"
#include "Deck.h"
#include "HttpSrv.h"
#include "IniFiles.h"
#include "JoinAddresses.h"
#include "JoinWindow.h"
#include "LiveAhead.h"
#include "LiveHub.h"
#include "LiveRendition.h"
#include "PhoneRemote.h"
#include "RelayPublisher.h"
#include "RelayTunnel.h"
#include "RemoteProtocol.h"
#include "SettingsSection.h"
#include "SlideShow.h"
#include "TalkText.h"

namespace {

constexpr const char* kSection = kSettingsSection;

}  // namespace

TalkServices::TalkServices(Presentation& talk, THttpServer& server, std::string settingsFile, TalkServicesHost host)
    : talk_(talk),
      server_(server),
      settingsFile_(std::move(settingsFile)),
      host_(std::move(host)),
      liveBox_(kDefaultLiveBox),
      live_(std::make_unique<LiveHub>(nullptr)),
      ahead_(std::make_unique<LiveAhead>()),
      remote_(std::make_unique<PhoneRemote>(nullptr, talk)) {
    remote_->OnSecretChanged = [this] { ShowRemoteCodes(); };
    remote_->OnPaired = [this] { ShowRemoteCodes(); };
    server_.OnAddressRefused = [this](const std::string& address) { AddressRefused(address); };
    AddRoutes();
    talk_.Watch(this);
}

TalkServices::~TalkServices() {
    talk_.Unwatch(this);
    live_->OnNotice = nullptr;
    publisher_.reset();
    server_.OnAddressRefused = nullptr;
    show_.reset();
}

void TalkServices::AddRoutes() {
    // The live viewer's and the remote's addresses are answered from
    // memory, never half-written; each request tells whether its connection
    // is a viewer's.
    routes_.Add({"live",
                 [this](THttpConnection* client, THttpGetFlag& flags, bool withContent) {
                     if (CameThroughProxy(client->HeaderLines)) forwarders_.insert(client->PeerAddr());
                     if (!live_->Answer(client, flags, withContent)) return false;
                     NoteHelper(client, !live_->HasStream(client));
                     return true;
                 },
                 {},
                 {}});
    routes_.Add({"remote",
                 [this](THttpConnection* client, THttpGetFlag& flags, bool withContent) {
                     if (!remote_->Answer(client, flags, withContent)) return false;
                     NoteHelper(client, true);
                     return true;
                 },
                 [this](THttpConnection* client, THttpGetFlag& flags) {
                     if (!remote_->AnswerPost(client, flags)) return false;
                     NoteHelper(client, true);
                     return true;
                 },
                 [this](THttpConnection* client) { return remote_->PostedData(client); }});
}

void TalkServices::ReadSettings(TIniFile& ini) {
    ReadLiveBox(ini);
    ReadRelayTunnel(ini);
    ReadRelayAddresses(ini);
    ReadAudienceRights(ini);
    ReadTextReader(ini);
    ReadShowScreen(ini);
}

void TalkServices::ReadLiveBox(TIniFile& ini) {
    // A missing size keeps the default, an unusable one too, with a word on why.
    const int width = ini.ReadInteger(kSection, kLiveWidthKey, kDefaultLiveBox.width);
    const int height = ini.ReadInteger(kSection, kLiveHeightKey, kDefaultLiveBox.height);
    const bool usable = width >= kMinLiveBox.width && width <= kMaxLiveBox.width && height >= kMinLiveBox.height &&
                        height <= kMaxLiveBox.height;
    liveBox_ = usable ? PictureSize{width, height} : kDefaultLiveBox;
    live_->SetPictureWidth(liveBox_.width);
    if (!usable)
        std::cerr << Format("kelvane: %s=%d, %s=%d in %s lie outside %dx%d to %dx%d; live pictures are %dx%d\n",
                            kLiveWidthKey, width, kLiveHeightKey, height, settingsFile_, kMinLiveBox.width,
                            kMinLiveBox.height, kMaxLiveBox.width, kMaxLiveBox.height, kDefaultLiveBox.width,
                            kDefaultLiveBox.height);
}

void TalkServices::ReadRelayTunnel(TIniFile& ini) {
    const std::string setting = ini.ReadString(kSection, kRelayTunnelKey, "");
    if (setting.find_first_not_of(" \t") == std::string::npos) return;
    const std::optional<RelayTarget> target = ParseRelayTunnel(setting);
    if (!target) {
        std::cerr << "kelvane: " << kRelayTunnelKey << " in " << settingsFile_ << ": '" << setting
                  << "' is not user@host[:port]; no relay tunnel" << std::endl;
        return;
    }
    const std::string portSetting = ini.ReadString(kSection, kRelayPortKey, "");
    const std::optional<int> httpsPort = ParseRelayPort(portSetting);
    if (!httpsPort)
        std::cerr << "kelvane: " << kRelayPortKey << " in " << settingsFile_ << ": '" << portSetting
                  << "' is no port from 1 to 65535; 443 is used" << std::endl;
    relayHttpsPort_ = httpsPort.value_or(kRelayDefaultHttpsPort);
    tunnel_ = std::make_unique<RelayTunnel>(*target);
    QObject::connect(tunnel_.get(), &RelayTunnel::Changed, tunnel_.get(), GuardedSlot([this] { RelayChanged(); }));
    if (tunnel_->PublishSocket().empty()) return;
    // Each notice goes to the relay once, whatever the number of viewers
    // there; its publisher's news is read on this thread.
    publisher_ = std::make_unique<RelayPublisher>(RelayPublishAddress{tunnel_->PublishSocket()});
    publisher_->OnChanged = [tunnel = tunnel_.get(), this] {
        QMetaObject::invokeMethod(tunnel, GuardedSlot([this] { RelayChanged(); }), Qt::QueuedConnection);
    };
    live_->OnNotice = [this](std::string_view event, std::string_view data) { publisher_->Notice(event, data); };
    // Notices held back while the tunnel was down go out as soon as it is up.
    QObject::connect(tunnel_.get(), &RelayTunnel::Changed, tunnel_.get(), GuardedSlot([this, up = false]() mutable {
        const bool connected = tunnel_->GetState() == RelayTunnel::State::Connected;
        if (connected && !up) publisher_->Retry();
        up = connected;
    }));
    // The relay may still hold an earlier talk's version: the one on show
    // replaces it ("-": none yet).
    const std::string& current = live_->History().Current();
    publisher_->Notice("", current.empty() ? "-" : current);
    publisher_->Start();
}

void TalkServices::ReadRelayAddresses(TIniFile& ini) {
    // Relays carry a whole room on a few addresses: a list separated by
    // commas exempts them from the share one address may hold.
    std::vector<std::string> relays;
    std::istringstream list(ini.ReadString(kSection, kRelayAddressesKey, ""));
    for (std::string item; std::getline(list, item, ',');) {
        const size_t first = item.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        relays.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    // Through the tunnel the relay's whole room arrives from this machine's
    // loopback: a relay like any other.
    if (tunnel_) relays.push_back("127.0.0.1");
    remote_->SetRelayAddresses(relays);
    for (const std::string& unusable : server_.SetExemptAddresses(relays))
        std::cerr << "kelvane: " << kRelayAddressesKey << " in " << settingsFile_ << ": '" << unusable
                  << "' is no IPv4 address; it is not exempt" << std::endl;
}

void TalkServices::ReadAudienceRights(TIniFile& ini) {
    live_->SetRights({ini.ReadBool(kSection, kLookBackKey, true), ini.ReadBool(kSection, kHandoutKey, true)});
}

void TalkServices::ReadTextReader(TIniFile& ini) {
    text_ = std::make_unique<TalkText>(*live_, ini.ReadString(kSection, kOcrLanguagesKey, kDefaultOcrLanguages),
                                       [this] { return CurrentTextSource(); });
}

void TalkServices::ReadShowScreen(TIniFile& ini) { showScreen_ = ini.ReadString(kSection, kShowScreenKey, ""); }

void TalkServices::SetAudienceRights(AudienceRights rights) {
    live_->SetRights(rights);
    if (join_) join_->SetRights(rights);
    TIniFile ini(settingsFile_);
    ini.WriteBool(kSection, kLookBackKey, rights.lookBack);
    ini.WriteBool(kSection, kHandoutKey, rights.handout);
}

void TalkServices::SetRefreshSeconds(int seconds) { live_->SetRefreshSeconds(seconds); }

std::string TalkServices::RelayStateText() const {
    if (!tunnel_) return {};
    const std::string host = tunnel_->Target().host;
    switch (tunnel_->GetState()) {
    case RelayTunnel::State::Off: return "Relay " + host + ": off";
    case RelayTunnel::State::Connecting: return "Relay " + host + ": connecting…";
    case RelayTunnel::State::Connected: {
        std::string text = "Relay " + host + ": connected";
        if (publisher_ && !publisher_->LastError().empty())
            text += " (notices not published: " + publisher_->LastError() + ")";
        else if (publisher_ && publisher_->Viewers() >= 0)
            text += ", " + std::to_string(publisher_->Viewers()) + " viewers there";
        return text;
    }
    case RelayTunnel::State::Retrying: {
        const long long seconds = (tunnel_->RetryDelay().count() + 999) / 1000;
        std::string text = "Relay " + host + ": trying again in " + std::to_string(seconds) + " s";
        if (!tunnel_->LastError().empty()) text += " (" + tunnel_->LastError() + ")";
        return text;
    }
    }
    return {};
}

void TalkServices::RelayChanged() {
    const bool connected = tunnel_->GetState() == RelayTunnel::State::Connected;
    // Only the relay's line changes: the addresses are not listed again.
    ShowRelay();
    // A presenter who started from a terminal reads why the relay fails, once per reason.
    const std::string& error = tunnel_->LastError();
    if (!error.empty() && error != tunnelError_)
        std::cerr << "kelvane: relay tunnel to " << RelayTargetText(tunnel_->Target()) << ": " << error << std::endl;
    tunnelError_ = error;
    // Publishing fails by itself while the tunnel is down; through an open
    // tunnel a failure is the relay's (its configuration, its Redis).
    const std::string publishError = publisher_ && connected ? publisher_->LastError() : std::string();
    if (!publishError.empty() && publishError != publishError_)
        std::cerr << "kelvane: relay " << RelayTargetText(tunnel_->Target())
                  << ": notices not published: " << publishError << std::endl;
    publishError_ = publishError;
}

void TalkServices::ShowRelay() {
    if (join_ && tunnel_) join_->SetRelay(RelayViewerAddress(tunnel_->Target(), relayHttpsPort_), RelayStateText());
}

void TalkServices::ServerStarted() {
    // The tunnel starts with the server and stays through its restarts (a
    // new series) while the port stays the same.
    const int port = host_.viewerPort();
    if (tunnel_ && (tunnel_->GetState() == RelayTunnel::State::Off || tunnelPort_ != port)) {
        tunnelPort_ = port;
        tunnel_->Start(tunnelPort_);
    }
    UpdateJoinWindow();
    ShowRemoteCodes();
    // A presenter who started from a terminal can read the address out.
    std::cout << LiveViewerUrl() << std::endl;
}

std::string TalkServices::LiveViewerUrl() const { return LiveViewerAddress(host_.localAddress(), host_.viewerPort()); }

void TalkServices::ConnectionOpened() {
    ++connections_;
    CountViewers();
}

void TalkServices::ConnectionClosed(const THttpConnection* client) {
    --connections_;
    helpers_.erase(client);
    CountViewers();
}

void TalkServices::NoteHelper(const THttpConnection* client, bool helper) {
    const bool changed = helper ? helpers_.insert(client).second : helpers_.erase(client) > 0;
    if (changed) CountViewers();
}

void TalkServices::CountViewers() {
    // Told from the server's events: a view's failure is the presenter's to
    // read, never the connection's end.
    Guarded([this] { talk_.SetViewers(connections_ - static_cast<int>(helpers_.size())); });
}

void TalkServices::AddressRefused(const std::string& address) {
    // A relay in the room carries many viewers on one address; unnamed, it
    // is held to one address's share and the room behind it is cut off.
    if (!forwarders_.count(address) || !toldForwarders_.insert(address).second) return;
    forwarderNotice_ = Format("%s forwards for others and reached its share of %d connections: name it in %s in %s",
                              address, server_.MaxConnectionsPerAddress, kRelayAddressesKey, settingsFile_);
    std::cerr << "kelvane: " << forwarderNotice_ << std::endl;
    if (join_) join_->SetNotice(forwarderNotice_);
}

void TalkServices::ShowJoinWindow() {
    if (!join_) {
        join_ = std::make_unique<JoinWindow>();
        join_->SetRights(live_->Rights());
        join_->OnRightsChanged = [this](AudienceRights rights) { SetAudienceRights(rights); };
        join_->OnNewRemoteCode = [this] { NewRemoteCode(); };
        ShowRemoteCodes();
        join_->SetNotice(forwarderNotice_);
    }
    UpdateJoinWindow();
    join_->show();
    join_->raise();
    join_->activateWindow();
}

void TalkServices::UpdateJoinWindow() {
    if (!join_) return;
    join_->SetAddresses(MakeJoinAddressList(host_.localAddress(), host_.interfaceAddresses()), host_.viewerPort());
    ShowRelay();
}

std::string TalkServices::RemotePairingUrl() const {
    const std::string address = host_.localAddress();
    return address.empty() ? std::string() : RemotePairingAddress(address, host_.viewerPort(), remote_->Secret());
}

void TalkServices::NewRemoteCode() { remote_->RenewSecret(); }

void TalkServices::ShowRemoteCodes() {
    if (join_) {
        // The captured screen is kept in the history and the handout: the
        // code must never be on it.
        join_->SetRemoteWithheld(remote_->Paired()  ? kRemotePairedText
                                 : talk_.Capturing() ? kRemoteCapturingText
                                                     : "");
        join_->SetRemoteSecret(remote_->Secret());
    }
    if (show_) show_->ShowRemoteCode(RemotePairingUrl(), remote_->Paired());
}

void TalkServices::StartShow(bool fromCurrent) {
    if (talk_.Capturing() || talk_.State().SlideNumber < 1) return;
    if (!show_) {
        QWidget* main = host_.mainWindow();
        show_ = std::make_unique<SlideShow>(talk_, main, showScreen_);
        // Esc arrives inside the show's own key event: it ends after it.
        show_->OnEnd = [this, main] {
            QMetaObject::invokeMethod(main, GuardedSlot([this] { EndShow(); }), Qt::QueuedConnection);
        };
        show_->OnNewRemoteCode = [this] { NewRemoteCode(); };
    }
    show_->Start();
    show_->ShowRemoteCode(RemotePairingUrl(), remote_->Paired());
    if (!fromCurrent) talk_.GoTo(1);
}

void TalkServices::EndShow() {
    if (!show_) return;
    show_.reset();
    if (QWidget* main = host_.mainWindow()) main->activateWindow();
}

void TalkServices::TalkChanged(TalkChange change) {
    switch (change) {
    case TalkChange::Series:
        livePublished_.clear();
        PrepareNeighbours();
        break;
    case TalkChange::Step: {
        // Viewers hear of the new slide before any view draws it: this is
        // the talk's first watcher, and the picture was made ahead.
        const int n = talk_.State().SlideNumber;
        if (!talk_.Capturing() && talk_.HasSlide(n) && !talk_.NotYetRendered(n)) PublishAhead(talk_.SlideFile(n));
        break;
    }
    case TalkChange::NewTalk: live_->NewTalk(); break;
    case TalkChange::Capture: ShowRemoteCodes(); break;
    case TalkChange::Ink: live_->InkChanged(talk_.LastInk(), talk_.Ink()); break;
    case TalkChange::Pointer: live_->PointerMoved(talk_.Pointer()); break;
    default: break;
    }
}

std::optional<std::string> TalkServices::SlideInkText() const {
    // A shared screen carries no ink.
    if (talk_.Capturing()) return std::nullopt;
    return InkText(talk_.Ink());
}

bool TalkServices::PublishAhead(const std::string& source) {
    // Viewers hear of a slide whose live picture was made ahead before
    // anything else is done; slide.jpg follows as always. Once per step:
    // the talk's watcher may have published it already.
    if (livePublished_ == source) return true;
    livePublished_.clear();
    auto ahead = ahead_->Take(source, liveBox_);
    if (!ahead) return false;
    livePublished_ = source;
    live_->Publish(std::move(ahead->jpeg), std::move(ahead->version), SlideInkText());
    return true;
}

void TalkServices::PublishSlide(const std::string& source) {
    // slide.jpg is out and the step is made: a picture the live viewer
    // cannot render leaves its viewers on the previous one, said once here
    // rather than in an error box on every step.
    try {
        // Its picture went out already, ahead of slide.jpg.
        if (std::exchange(livePublished_, {}) != source) {
            std::string jpeg = RenditionOfJpegFile(source, liveBox_);
            std::string version = VersionOf(jpeg);
            live_->Publish(std::move(jpeg), std::move(version), SlideInkText());
        }
    } catch (const Exception& e) {
        std::cerr << "kelvane: no live picture of " << source << ": " << e.what() << std::endl;
    }
    PrepareNeighbours();
}

void TalkServices::PublishScreen(const QImage& screen, bool changed) {
    // An unchanged screen has nothing new for viewers.
    if (!changed) return;
    livePublished_.clear();  // the slide's picture is live no longer
    try {
        live_->Publish(RenditionOfScreen(screen, liveBox_));
    } catch (const Exception& e) {
        std::cerr << "kelvane: no live picture of the screen: " << e.what() << std::endl;
    }
}

void TalkServices::PrepareNeighbours() {
    if (talk_.Capturing()) return;
    const int n = talk_.State().SlideNumber;
    std::vector<std::string> files;
    for (const int neighbour : {n + 1, n - 1})
        if (talk_.HasSlide(neighbour) && !talk_.NotYetRendered(neighbour)) files.push_back(talk_.SlideFile(neighbour));
    ahead_->Prepare(files, liveBox_);
}

TextSource TalkServices::CurrentTextSource() const {
    const PresenterState& state = talk_.State();
    if (state.CaptureMode) return {.screen = true};
    TextSource source{.slide = state.SlideNumber};
    // A deck's page is read from its PDF: its words and links as they are,
    // no guessing from the picture. An office deck's conversion is kept
    // beside its slides, its slides first.
    const DeckKind kind = DeckKindOf(talk_.Deck());
    if (kind == DeckKind::Pdf) source.pdf = talk_.Deck();
    if (kind == DeckKind::Office)
        source.pdf = std::filesystem::path(state.SlideBase).parent_path().string() + "/" + kKeptPdfName;
    if (!source.pdf.empty()) source.page = state.SlideNumber - 1;
    return source;
}
