#pragma once
// The presenter's main window: the slide series, publishing slide.jpg, the
// viewer page, screen capture mode, the viewer counter and the settings.
#include <memory>
#include <string>

#include "Buttons.h"
#include "Capture.h"
#include "DeckHost.h"
#include "Dialogs.h"
#include "FileLocations.h"
#include "Forms.h"
#include "HttpSrv.h"
#include "ImageControl.h"
#include "Labels.h"
#include "LiveProtocol.h"
#include "LiveRendition.h"
#include "LocalAddress.h"
#include "Presentation.h"
#include "SettingsSection.h"
#include "TalkKeys.h"
#include "TalkServices.h"
#include "Timer.h"

class JoinWindow;
class DeckOpener;
class TForm2;
class TdxfBackGround;
class LiveHub;
class PhoneRemote;
class SlideShow;
class TIniFile;

// The presenter's connection class: a connection without additions.
class TMyHttpConnection : public THttpConnection {
public:
    using THttpConnection::THttpConnection;
};

// What the window takes from the machine; tests replace each part.
struct PresenterEnvironment {
    std::string programPath;  // the executable: folder and settings file name
    std::shared_ptr<AddressSource> addresses;
    std::shared_ptr<ScreenSource> screen;
    // Where this run keeps its files; parts left empty follow the program's
    // path (settings beside it, published files in its folder).
    FileLocations files;
    // The server's port for this run instead of the stored one (not stored).
    std::string port;
    // The port when the settings name none.
    std::string defaultPort = "80";
    static PresenterEnvironment System(const FileLocations& files = {});
};


class TForm1 : public TForm, private DeckHost, private TalkWatcher {
public:
    explicit TForm1(PresenterEnvironment environment = PresenterEnvironment::System());
    ~TForm1() override;

    TOpenDialog* Files;
    TLabel* Usrcnt;
    TLabel* Label1;
    TdxfBackGround* dxfBackGround1 = nullptr;
    THttpServer* HttpServer1;
    TSpeedButton* NextBtn;
    TSpeedButton* PriorBtn;
    TSpeedButton* Showbtn;
    TImage* Image1;
    TSpeedButton* Options;
    TRxLabel* Screenlbl;
    TTimer* Timer1;
    // The live viewer's hub, one of the talk's services.
    LiveHub* Live = nullptr;
    // Opens the join window; enabled while the server listens.
    TSpeedButton* JoinBtn;
    // Opens PDF and office decks as series of slides rendered into a cache.
    DeckOpener* Decks;

    // The talk: every window steps it, and this window publishes its steps.
    // Its state is the talk's to change: this window reads it here.
    Presentation Talk;
    const PresenterState& State = Talk.State();
    // The services beside this window (live viewer, remote, text, relay,
    // show, join window); this window is one view of them.
    TalkServices& Services() const { return *services_; }
    std::string RefreshText;
    // The options dialog, made after this window by the program entry.
    TForm2* OptionsDialog = nullptr;

    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void HttpServer1ClientConnect(TObject* Sender, THttpConnection* Client, uint16_t Error);
    void HttpServer1ClientDisconnect(TObject* Sender, THttpConnection* Client, uint16_t Error);
    void ShowBtnClick(TObject* Sender);
    std::string LocalIP();
    void CaptureScreen(int Quality);
    void NextBtnClick(TObject* Sender);
    void PriorBtnClick(TObject* Sender);
    void Make_html();
    void Make_default();
    void OptionsClick(TObject* Sender);
    void Image1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Timer1Timer(TObject* Sender);
    void HttpServer1GetDocument(TObject* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    // HEAD answers the same names as GET, without the publishing wait.
    void HttpServer1HeadDocument(TObject* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    // POST: the phone remote's commands, and nothing else.
    void HttpServer1PostDocument(TObject* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    void HttpServer1PostedData(TObject* Sender, THttpConnection* Client, uint16_t Error);
    void HttpServer1ServerStarted(TObject* Sender);

    // Opens the series of `fileName` as if the presenter had chosen it in
    // the file dialog (the command line's slide file).
    void OpenSeries(const std::string& fileName);
    // The capture-mode entry: first capture if none exists, page, publish,
    // server on `docDir`, timer.
    void EnterCaptureMode(const std::string& docDir);
    // Leaving capture mode and exit: the screen is no longer shared.
    void EndScreenSharing();
    // The timer interval for a refresh text; raises on text that is no number.
    void ApplyRefreshInterval();

    // "Kelvane from ADDRESS", with ":PORT" unless the port is 80.
    void ShowAddressInCaption();
    // Shows the join window with the server's present address.
    void JoinBtnClick(TObject* Sender);
    // F5: the slide show from the first slide; Shift+F5 (and the show
    // button) from the slide on show.
    void ShowStartBtnClick(TObject* Sender);
    void StartSlideShow(bool fromCurrent);
    void EndSlideShow();
    SlideShow* RunningShow() const { return services_->Show(); }
    TSpeedButton* ShowStartBtn;
    // "New talk" (and Ctrl+N): the audience's history begins again at the
    // slide on show, and the timer starts again.
    void NewTalkBtnClick(TObject* Sender);
    TSpeedButton* NewTalkBtn;
    // What viewers may do beyond following: from the settings, changed in
    // the join window (and stored there).
    void SetAudienceRights(AudienceRights rights);
    // The phone remote; its pairing code is on the console and the join
    // window's remote tab.
    PhoneRemote* Remote = nullptr;
    std::string RemotePairingUrl();
    void NewRemoteCode();

    // The join window once it has been opened; it lives for the run.
    JoinWindow* Join() const { return services_->Join(); }

    const std::string& SettingsFile() const { return settingsFile_; }
    // The folder that holds every deck's cache folder.
    std::string CacheRoot() const { return environment_.files.cacheRoot; }
    // The box the live viewer's rendition fits in.
    PictureSize LiveBox() const { return services_->LiveBox(); }
    // The live viewer's address, as viewers type it.
    std::string LiveViewerUrl();
    // The port viewers use: the one listened on, else the settings' port.
    int ViewerPort() const;
    // Whether `port` is this run's --port, which the settings never store.
    bool IsRunOnlyPort(const std::string& port) const { return !environment_.port.empty() && port == environment_.port; }

private:
    void CreateControls();
    void FormKeyDown(TObject* Sender, int& Key, TShiftState Shift);
    // Steps 3 to 13 of choosing a series, after the dialog.
    void ChooseSeries();
    // Serves `docDir` with the viewer page as default document.
    void StartServer(const std::string& docDir);

    // What the deck opener asks of this window.
    std::string DeckCacheRoot() const override { return CacheRoot(); }
    PictureSize DeckPageBox() const override { return LiveBox(); }
    bool OpenDeckSeries(const std::string& deck, const std::string& slideFile, int slides) override;
    void DeckSlideWritten(const std::string& folder, int slide) override;
    void DeckRenderingEnded(const std::string& folder) override;
    void ResumePreviousSeries() override;
    bool ShowsSeriesIn(const std::string& folder) const override;
    QWidget* DialogParent() const override { return Handle(); }
    // The console shows a deck's notes once they are written.
    void DeckNotesWritten(const std::string& folder) override;
    std::string CaptureFileName(int number) const;

    // The screen source is being opened (the desktop's sharing dialog may be up).
    bool openingScreen_ = false;
    // The last screen captured, and whether the latest tick saw it change;
    // an unchanged screen is not sent to live viewers again.
    QImage lastScreen_;
    bool screenPending_ = false;
    bool screenChanged_ = false;
    // The join button and window follow the server's listening state.
    void HttpServer1ServerStopped(TObject* Sender);
    // Turns a file answer for anything viewers do not need into not-found.
    static void ServeViewerFilesOnly(const THttpConnection& client, THttpGetFlag& flags);

    PresenterEnvironment environment_;
    std::string settingsFile_;
    TalkKeys keys_{Talk};
    // The deck the series being chosen was rendered from, and its slides.
    std::string choosingDeck_;
    int choosingSlides_ = 0;
    // A deck's slide on show whose file is not written yet: published once it is.
    int awaitedSlide_ = 0;
    // Publishes the slide on show: its live picture, the window's picture, slide.jpg.
    void PublishStep();
    // Publishes each step of the talk.
    void TalkChanged(TalkChange change) override;
    // Gone before the talk they watch.
    std::unique_ptr<TalkServices> services_;
    bool connectionSeen_ = false;  // the counter has shown a count
};


