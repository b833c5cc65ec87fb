#include "Slide.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <algorithm>
#include <climits>
#include <iostream>

#include "About.h"
#include "Application.h"
#include "Deck.h"
#include "DeckOpener.h"
#include "dxfBackGround.h"
#include "Files.h"
#include "Glyphs.h"
#include "IniFiles.h"
#include "LiveHub.h"
#include "PhoneRemote.h"
#include "PictureFormats.h"
#include "Publish.h"
#include "SlideSeries.h"
#include "SlideShow.h"
#include "TalkKeys.h"
#include "ViewerDocuments.h"
#include "ViewerPage.h"
#include "WindowPlacement.h"

namespace {

constexpr const char* kSection = kSettingsSection;
constexpr const char* kDefaultDoc = kViewerPageName;
constexpr const char* kPublishedFile = kPublishedSlideName;
constexpr const char* kCaptureBase = "Slide";
constexpr const char* kCaptureExt = ".jpg";

// The window's designed outer bounds.
constexpr int kDesignedLeft = 193;
constexpr int kDesignedTop = 109;
constexpr int kDesignedWidth = 416;
constexpr int kDesignedHeight = 364;

// Parts of the locations a test leaves empty follow the program's path.
PresenterEnvironment WithCompleteLocations(PresenterEnvironment environment) {
    environment.files = CompleteLocations(std::move(environment.files), environment.programPath);
    return environment;
}

}  // namespace

PresenterEnvironment PresenterEnvironment::System(const FileLocations& files) {
    const std::string program = ProgramPath();
    const std::string settings = CompleteLocations(files, program).settingsFile;
    PresenterEnvironment environment;
    environment.programPath = program;
    environment.addresses = std::make_shared<SystemAddressSource>();
    environment.screen = SystemScreenSource(settings);
    environment.files = files;
    return environment;
}

TForm1::TForm1(PresenterEnvironment environment)
    : TForm(nullptr),
      environment_(WithCompleteLocations(std::move(environment))),
      settingsFile_(environment_.files.settingsFile) {
    RegisterJpegPictureFormat();
    CreateControls();
    OnCreate = TNotifyEvent(this, &TForm1::FormCreate);
    OnDestroy = TNotifyEvent(this, &TForm1::FormDestroy);
    OnKeyDown = TKeyEvent(this, &TForm1::FormKeyDown);
    Talk.SetPublisher(this);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    SetCaption("Kelvane");
    SetBounds(kDesignedLeft, kDesignedTop, kDesignedWidth, kDesignedHeight);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-11);
    SetIcon(ProgramIcon());

    Usrcnt = new TLabel(this);
    Usrcnt->SetBounds(382, 8, 15, 13);
    Usrcnt->SetAnchors(akTop | akRight);
    Usrcnt->SetCaption("00");
    Usrcnt->Font().SetStyle(fsBold);
    Usrcnt->SetAutoSize(true);
    Usrcnt->SetTransparent(true);

    Label1 = new TLabel(this);
    Label1->SetAutoSize(false);
    Label1->SetBounds(335, 8, 40, 13);
    Label1->SetAnchors(akTop | akRight);
    Label1->SetCaption("Viewers:");
    Label1->SetTransparent(true);

    auto makeButton = [this](int left, int width, const QImage& glyph) {
        auto* b = new TSpeedButton(this);
        b->SetBounds(left, 7, width, 25);
        b->SetGlyph(glyph);
        b->SetTransparent(true);
        return b;
    };
    NextBtn = makeButton(128, 30, NextGlyph());
    NextBtn->SetVisible(false);
    NextBtn->OnClick = TNotifyEvent(this, &TForm1::NextBtnClick);
    PriorBtn = makeButton(90, 30, PriorGlyph());
    PriorBtn->SetVisible(false);
    PriorBtn->OnClick = TNotifyEvent(this, &TForm1::PriorBtnClick);
    Showbtn = makeButton(8, 25, SlidesGlyph());
    Showbtn->SetHint("Select Slides");
    Showbtn->SetShowHint(true);
    Showbtn->OnClick = TNotifyEvent(this, &TForm1::ShowBtnClick);

    Image1 = new TImage(this);
    Image1->SetBounds(8, 40, 393, 289);
    Image1->SetAnchors(akLeft | akTop | akRight | akBottom);
    Image1->SetStretch(true);
    Image1->OnMouseUp = TMouseEvent(this, &TForm1::Image1MouseUp);

    Options = makeButton(44, 25, ProjectorGlyph());
    Options->SetHint("Set Options and About");
    Options->SetShowHint(true);
    Options->OnClick = TNotifyEvent(this, &TForm1::OptionsClick);

    JoinBtn = makeButton(166, 25, JoinGlyph());
    JoinBtn->SetHint("Show Join Code");
    JoinBtn->SetShowHint(true);
    JoinBtn->SetEnabled(false);
    JoinBtn->OnClick = TNotifyEvent(this, &TForm1::JoinBtnClick);

    ShowStartBtn = makeButton(204, 25, ShowGlyph());
    ShowStartBtn->SetHint("Start Slide Show");
    ShowStartBtn->SetShowHint(true);
    ShowStartBtn->SetEnabled(false);
    ShowStartBtn->OnClick = TNotifyEvent(this, &TForm1::ShowStartBtnClick);

    NewTalkBtn = makeButton(242, 25, NewTalkGlyph());
    NewTalkBtn->SetHint("New talk");
    NewTalkBtn->SetShowHint(true);
    NewTalkBtn->OnClick = TNotifyEvent(this, &TForm1::NewTalkBtnClick);

    Screenlbl = new TRxLabel(this);
    Screenlbl->SetAutoSize(false);
    Screenlbl->SetBounds(112, 72, 177, 33);
    Screenlbl->SetAnchors(akTop);
    Screenlbl->SetCaption("Screen Mode");
    Screenlbl->Font().SetName("Arial");
    Screenlbl->Font().SetHeight(-27);
    Screenlbl->Font().SetStyle(fsBold);
    Screenlbl->SetAlignment(taCenter);
    Screenlbl->SetLayout(tlCenter);
    Screenlbl->SetTransparent(false);
    Screenlbl->SetShadowSize(1);
    Screenlbl->SetShadowColor(clBtnHighlight);
    Screenlbl->SetShadowPos(spLeftTop);
    Screenlbl->SetVisible(false);

    Files = new TOpenDialog(this);
    Files->SetFilter("Graphics (jpg)|*.jpg|All Files|*.*|Presentations (pdf, odp, pptx, ppt)|*.pdf;*.odp;*.pptx;*.ppt");
    Files->SetDefaultExt("*.jpg");

    dxfBackGround1 = new TdxfBackGround(this);
    dxfBackGround1->BkColor().SetBeginColor(clSilver);
    dxfBackGround1->BkColor().SetEndColor(clNavy);
    dxfBackGround1->BkColor().SetFillStyle(fsVert);
    dxfBackGround1->BkAnimate().SetSpeed(700);

    HttpServer1 = new THttpServer(this);
    HttpServer1->DefaultDoc = kDefaultDoc;
    HttpServer1->OnClientConnect = THttpConnectEvent(this, &TForm1::HttpServer1ClientConnect);
    HttpServer1->OnClientDisconnect = THttpConnectEvent(this, &TForm1::HttpServer1ClientDisconnect);
    HttpServer1->OnGetDocument = THttpGetEvent(this, &TForm1::HttpServer1GetDocument);
    HttpServer1->OnHeadDocument = THttpGetEvent(this, &TForm1::HttpServer1HeadDocument);
    HttpServer1->OnServerStarted = TNotifyEvent(this, &TForm1::HttpServer1ServerStarted);
    HttpServer1->OnServerStopped = TNotifyEvent(this, &TForm1::HttpServer1ServerStopped);
    HttpServer1->OnPostDocument = THttpGetEvent(this, &TForm1::HttpServer1PostDocument);
    HttpServer1->OnPostedData = THttpPostedDataEvent(this, &TForm1::HttpServer1PostedData);
    services_ = std::make_unique<TalkServices>(
        Talk, *HttpServer1, settingsFile_,
        TalkServicesHost{[this] { return LocalIP(); }, [this] { return environment_.addresses->InterfaceAddresses(); },
                         [this] { return ViewerPort(); }, [this] { return static_cast<QWidget*>(Handle()); }});
    Live = &services_->Live();
    Remote = &services_->Remote();
    Decks = new DeckOpener(this, *this);

    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = TNotifyEvent(this, &TForm1::Timer1Timer);
}

void TForm1::FormCreate(TObject*) {
    TIniFile ini(settingsFile_);
    // The folder of the published files: the program's, or the user's when installed.
    Talk.SetProgramDir(environment_.files.documentDir);
    SetTop(ini.ReadInteger(kSection, "Top", Top()));
    SetLeft(ini.ReadInteger(kSection, "Left", Left()));
    SetHeight(ini.ReadInteger(kSection, "Height", Height()));
    SetWidth(ini.ReadInteger(kSection, "Width", Width()));
    KeepOnConnectedScreens(*this);
    Talk.SetCaptureMode(ini.ReadBool(kSection, "SendScreen", false));
    HttpServer1->SetPort(ini.ReadString(kSection, "Port", environment_.defaultPort));
    // --port 0 takes one free port for the whole run, so every restart of
    // the server (each series, the options) keeps the address viewers have.
    if (environment_.port == "0") {
        if (const int port = FreeTcpPort()) environment_.port = std::to_string(port);
    }
    if (!environment_.port.empty()) HttpServer1->SetPort(environment_.port);
    RefreshText = ini.ReadString(kSection, "Refresh", "3");
    ApplyRefreshInterval();
    Files->SetInitialDir(ini.ReadString(kSection, "Dir", "/"));
    services_->ReadSettings(ini);
    Talk.SetViewers(0);
    ShowAddressInCaption();
    Files->SetTitle("Select 1st Slide");
    if (State.CaptureMode) EnterCaptureMode(State.ProgramDir);
}

void TForm1::FormDestroy(TObject*) {
    services_->EndShow();
    EndScreenSharing();
    HttpServer1->Stop();
    TIniFile ini(settingsFile_);
    if (WindowState() == wsNormal) {
        ini.WriteInteger(kSection, "Top", Top());
        ini.WriteInteger(kSection, "Left", Left());
        ini.WriteInteger(kSection, "Height", Height());
        ini.WriteInteger(kSection, "Width", Width());
    }
    ini.WriteString(kSection, "Dir", Files->InitialDir());
    const std::string page = State.ProgramDir + kDefaultDoc;
    if (FileExists(page)) DeleteFileOrRaise(page);
}

void TForm1::ApplyRefreshInterval() {
    // Seconds to milliseconds, kept within what a timer can count; a
    // negative delay never fires, like 0.
    const int seconds = StrToInt(RefreshText);
    const int64_t ms = int64_t{seconds} * 1000;
    Timer1->SetInterval(static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)));
    services_->SetRefreshSeconds(seconds);
}

void TForm1::HttpServer1ClientConnect(TObject*, THttpConnection*, uint16_t) {
    connectionSeen_ = true;
    services_->ConnectionOpened();
    Usrcnt->SetCaption(std::to_string(State.ViewerCount));
}

void TForm1::HttpServer1ClientDisconnect(TObject*, THttpConnection* Client, uint16_t) {
    services_->ConnectionClosed(Client);
    Usrcnt->SetCaption(std::to_string(State.ViewerCount));
}

void TForm1::SetAudienceRights(AudienceRights rights) { services_->SetAudienceRights(rights); }

void TForm1::NewTalkBtnClick(TObject*) { Talk.NewTalk(); }

std::string TForm1::LocalIP() { return PickLocalAddress(*environment_.addresses); }

void TForm1::ShowAddressInCaption() {
    // Without an address a port alone would tell viewers nothing.
    const std::string address = LocalIP();
    const std::string host = address.empty() ? address : AddressWithPort(address, PagePort(HttpServer1->Port()));
    SetCaption("Kelvane from " + host);
}

void TForm1::HttpServer1ServerStarted(TObject*) {
    JoinBtn->SetEnabled(true);
    services_->ServerStarted();
}

void TForm1::HttpServer1ServerStopped(TObject*) { JoinBtn->SetEnabled(false); }

void TForm1::JoinBtnClick(TObject*) { services_->ShowJoinWindow(); }

void TForm1::Make_default() {
    // The address is asked afresh for each of its two uses, in page order.
    const std::string codebaseAddress = LocalIP();
    const std::string urlAddress = LocalIP();
    const std::string page = ViewerPageText(Image1->Width(), Image1->Height(), codebaseAddress, urlAddress,
                                            RefreshText, PagePort(HttpServer1->Port()));
    WriteFileAtomic(State.ProgramDir + kDefaultDoc, page);
    Application().ProcessMessages();
}

void TForm1::Make_html() {
    const std::string source = SlideFileName(State.SlideBase, State.SlideNumber, State.SlideExt);
    {
        // Released on every exit, so a failed publish never holds requests back.
        struct Busy {
            Presentation& talk;
            explicit Busy(Presentation& t) : talk(t) { talk.SetPublishBusy(true); }
            ~Busy() { talk.SetPublishBusy(false); }
        } busy(Talk);
        ScaleJpegFile(source, State.ProgramDir + kPublishedFile, Image1->Height(), Image1->Width());
    }
    // Viewers of slide.jpg need not wait for the live viewer's rendition.
    if (State.CaptureMode && screenPending_) {
        screenPending_ = false;
        services_->PublishScreen(lastScreen_, screenChanged_);
        return;
    }
    services_->PublishSlide(source);
}

void TForm1::HttpServer1GetDocument(TObject*, THttpConnection* Client, THttpGetFlag& Flags) {
    // The features' own addresses (the live viewer's, the remote's) first.
    if (services_->Routes().Get(Client, Flags, true)) return;
    // Requests wait while slide.jpg is being rewritten; other handlers run
    // meanwhile. Only another handler can clear the flag, so the wait sleeps
    // between events instead of spinning.
    while (State.PublishBusy) Application().HandleMessage();
    ServeViewerFilesOnly(*Client, Flags);
}

void TForm1::HttpServer1HeadDocument(TObject*, THttpConnection* Client, THttpGetFlag& Flags) {
    if (services_->Routes().Get(Client, Flags, false)) return;
    ServeViewerFilesOnly(*Client, Flags);
}

void TForm1::HttpServer1PostDocument(TObject*, THttpConnection* Client, THttpGetFlag& Flags) {
    if (!services_->Routes().Post(Client, Flags)) Flags = gfNotFound;
}

void TForm1::HttpServer1PostedData(TObject*, THttpConnection* Client, uint16_t) {
    // A body no route took is let go with its connection.
    if (!services_->Routes().PostedData(Client)) Client->ReceiveStr();
}

std::string TForm1::RemotePairingUrl() { return services_->RemotePairingUrl(); }

void TForm1::NewRemoteCode() { services_->NewRemoteCode(); }

void TForm1::ServeViewerFilesOnly(const THttpConnection& client, THttpGetFlag& flags) {
    // Any other name gets the page a missing file gets, so a viewer cannot
    // tell which files exist. A live address has no file here: the live
    // viewer's own handler answers it before this.
    if (flags != gfServeFile) return;
    if (ClassifyViewerDocument(DocumentBelow(client.DocDir, client.Document)) != TViewerDocument::File)
        flags = gfNotFound;
}

std::string TForm1::LiveViewerUrl() { return services_->LiveViewerUrl(); }

int TForm1::ViewerPort() const {
    // The port really listened on when there is one (a service name or 0 in
    // the settings still gives a number viewers can use).
    const int port = HttpServer1->BoundPort();
    return port != 0 ? port : PagePort(HttpServer1->Port());
}

void TForm1::ShowBtnClick(TObject*) {
    HttpServer1->Stop();
    Files->Execute();  // a cancelled dialog keeps the previous choice
    ChooseSeries();
}

void TForm1::OpenSeries(const std::string& fileName) {
    HttpServer1->Stop();
    Files->SetFileName(fileName);
    ChooseSeries();
}

void TForm1::ChooseSeries() {
    // PDF and office decks are rendered into a series of their own first.
    if (Decks->Route(Files->FileName())) return;
    Talk.SetSlideBase(Files->FileName());
    if (State.SlideBase.empty()) return;
    Image1->Picture().LoadFromFile(State.SlideBase);
    const SlideName name = SplitSlideName(State.SlideBase);
    Talk.SetSlideExt(name.ext);
    Talk.SetSlideBase(name.base);
    Talk.SetSlideNumber(StrToInt(name.numberText));
    // The show and the console follow the new series, whatever fails below.
    struct Opened {
        TForm1& form;
        std::string deck;
        int slides;
        ~Opened() { form.Talk.SeriesOpened(deck, slides); }
    } opened{*this, std::exchange(choosingDeck_, {}), std::exchange(choosingSlides_, 0)};
    Talk.SetSeriesDeck(opened.deck, opened.slides);
    awaitedSlide_ = 0;
    ShowStartBtn->SetEnabled(true);
    PriorBtn->Show();
    NextBtn->Show();
    Files->SetInitialDir(DialogFolder(State.SlideBase));
    Make_default();
    Make_html();
    StartServer(State.ProgramDir);
}

// The talk steps; every view follows and TalkChanged publishes. The
// buttons keep a step onto a slide that cannot be read, with its error.
void TForm1::NextBtnClick(TObject*) { Talk.Next(OnUnreadable::Stay); }

void TForm1::PriorBtnClick(TObject*) { Talk.Prior(); }

void TForm1::TalkChanged(TalkChange change) {
    // The counter shows "00" until the first connection.
    if (change == TalkChange::Viewers && connectionSeen_) Usrcnt->SetCaption(std::to_string(State.ViewerCount));
    if (change != TalkChange::Step) return;
    awaitedSlide_ = 0;
    // A deck's slide not rendered yet (a jump ahead of the rendering): the
    // renderer takes it next and it is published once written. The show
    // draws it from the PDF meanwhile.
    if (Talk.NotYetRendered(State.SlideNumber)) {
        awaitedSlide_ = State.SlideNumber;
        Decks->Want(awaitedSlide_);
        return;
    }
    PublishStep();
}

void TForm1::DeckSlideWritten(const std::string& folder, int slide) {
    if (slide != awaitedSlide_ || slide != State.SlideNumber || !ShowsSeriesIn(folder)) return;
    awaitedSlide_ = 0;
    PublishStep();
}

void TForm1::DeckRenderingEnded(const std::string& folder) {
    if (ShowsSeriesIn(folder)) Talk.DeckRendered();
}

void TForm1::PublishStep() {
    const std::string source = Talk.SlideFile(State.SlideNumber);
    // Viewers hear of a slide whose live picture was made ahead before
    // anything else is done; slide.jpg follows as always.
    services_->PublishAhead(source);
    Image1->Picture().LoadFromFile(source);
    Make_html();
}

void TForm1::Image1MouseUp(TObject* Sender, TMouseButton Button, TShiftState, int, int) {
    if (Button == mbLeft)
        NextBtnClick(Sender);
    else
        PriorBtnClick(Sender);
}

void TForm1::FormKeyDown(TObject* Sender, int& Key, TShiftState Shift) {
    if (Key == Qt::Key_N && (Shift & ssCtrl)) {
        Key = 0;
        NewTalkBtnClick(Sender);
        return;
    }
    if (Key == Qt::Key_J) {
        Key = 0;
        if (JoinBtn->Enabled()) JoinBtnClick(Sender);
        return;
    }
    // Presentation clickers send keys: the talk's keys, as in the show.
    if (State.CaptureMode) return;
    if (Key == Qt::Key_F5) {
        Key = 0;
        StartSlideShow((Shift & ssShift) != 0);
        return;
    }
    const int key = Key;
    if (key == Qt::Key_Tab) return;  // the window's own focus key
    switch (keys_.Press(key, {})) {
    case KeyOutcome::Ignored:
        return;
    case KeyOutcome::LeaveShow:
        EndSlideShow();
        break;
    case KeyOutcome::Done:
    case KeyOutcome::InkMode:
    case KeyOutcome::SwapScreens:
        break;
    }
    Key = 0;
}

void TForm1::ShowStartBtnClick(TObject*) { StartSlideShow(true); }

void TForm1::StartSlideShow(bool fromCurrent) { services_->StartShow(fromCurrent); }

void TForm1::EndSlideShow() { services_->EndShow(); }

std::string TForm1::CaptureFileName(int number) const {
    return SlideFileName(State.ProgramDir + kCaptureBase, number, kCaptureExt);
}

void TForm1::EnterCaptureMode(const std::string& docDir) {
    // A Wayland desktop asks the user here, in a dialog of its own while
    // events run on; a second entry meanwhile would open a second session.
    if (openingScreen_) return;
    // The screen is published now, not the slides.
    EndSlideShow();
    ShowStartBtn->SetEnabled(false);
    {
        // Neither button can start an entry or a series meanwhile.
        struct Opening {
            TForm1& form;
            const bool options = form.Options->Enabled();
            const bool show = form.Showbtn->Enabled();
            explicit Opening(TForm1& f) : form(f) {
                form.openingScreen_ = true;
                form.Options->SetEnabled(false);
                form.Showbtn->SetEnabled(false);
            }
            ~Opening() {
                form.openingScreen_ = false;
                form.Options->SetEnabled(options);
                form.Showbtn->SetEnabled(show);
            }
        } opening(*this);
        // A refusal fails the entry.
        environment_.screen->Open();
    }
    Talk.EnterCapture(State.ProgramDir + kCaptureBase, kCaptureExt);
    Make_default();
    // A capture file left from earlier (a previous run) may show an old,
    // even private, screen: viewers get this entry's own capture.
    CaptureScreen(kCaptureQuality);
    Make_html();
    Showbtn->SetEnabled(false);
    Image1->Hide();
    Screenlbl->Show();
    StartServer(docDir);
    Timer1->SetEnabled(true);
}

bool TForm1::OpenDeckSeries(const std::string& deck, const std::string& slideFile, int slides) {
    // The capture mode began while the deck was rendering: it keeps the screen.
    if (State.CaptureMode) return false;
    // The dialog keeps naming the deck, so its folder is stored as the
    // dialog's folder and a cancelled dialog opens the deck again.
    struct Restore {
        TOpenDialog& files;
        const std::string& deck;
        ~Restore() {
            files.SetFileName(deck);
            files.SetInitialDir(DialogFolder(deck));
        }
    } restore{*Files, deck};
    choosingDeck_ = deck;
    choosingSlides_ = slides;
    OpenSeries(slideFile);
    choosingDeck_.clear();
    choosingSlides_ = 0;
    return true;
}

void TForm1::ResumePreviousSeries() {
    // Choosing stopped the server; a series still on show is served again,
    // as the series choice serves it, so its viewers keep following it.
    if (State.CaptureMode || State.SlideNumber < 1) return;
    if (!FileExists(SlideFileName(State.SlideBase, State.SlideNumber, State.SlideExt))) return;
    StartServer(State.ProgramDir);
}

void TForm1::DeckNotesWritten(const std::string& folder) {
    if (ShowsSeriesIn(folder)) Talk.ReloadNotes();
}

bool TForm1::ShowsSeriesIn(const std::string& folder) const { return State.SlideBase.rfind(folder, 0) == 0; }

void TForm1::StartServer(const std::string& docDir) {
    HttpServer1->DocDir = docDir;
    HttpServer1->DefaultDoc = kDefaultDoc;
    HttpServer1->ClientClass = THttpServer::ClassOf<TMyHttpConnection>();
    HttpServer1->Start();
}

void TForm1::Timer1Timer(TObject*) {
    Talk.CaptureTick();
    try {
        CaptureScreen(kCaptureQuality);
    } catch (const ScreenSharingEnded&) {
        // Later ticks cannot succeed: one error box, and capture stops as
        // after a failed entry until the presenter enters it again.
        Timer1->SetEnabled(false);
        HttpServer1->Stop();
        EndScreenSharing();
        throw;
    }
    Make_html();
}

void TForm1::EndScreenSharing() { environment_.screen->Close(); }

void TForm1::CaptureScreen(int Quality) {
    QImage grabbed = environment_.screen->GrabPrimaryScreen();
    const TBitmap screen(grabbed);
    SaveBitmapAsJpeg(screen, Quality, CaptureFileName(State.SlideNumber));
    screenChanged_ = grabbed != lastScreen_;
    lastScreen_ = std::move(grabbed);
    screenPending_ = true;
    Application().ProcessMessages();
}

void TForm1::OptionsClick(TObject*) {
    OptionsDialog->ComboBox1->SetText(RefreshText);
    OptionsDialog->ComboBox2->SetText(HttpServer1->Port());
    Timer1->SetEnabled(false);
    OptionsDialog->ShowModal();
    RefreshText = OptionsDialog->ComboBox1->Text();
    ApplyRefreshInterval();
    if (State.CaptureMode) EnterCaptureMode(State.ProgramDirNoSlash);
}
