#include "SlideShow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <iostream>

#include "Application.h"
#include "Deck.h"
#include "PresenterConsole.h"
#include "ShowWindow.h"

namespace {

// The size a deck's slides are cached at; the cached slide stands in while
// a page is drawn at a larger projector's size.
constexpr QSize kCachedSlideBox(1920, 1080);

std::vector<ShowScreen> Screens() {
    std::vector<ShowScreen> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->name().toStdString(), screen->geometry()});
    return screens;
}

// The screen of a window, by where its middle lies.
int ScreenOf(const QWidget* window) {
    if (!window) return 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QPoint middle = window->frameGeometry().center();
    for (int i = 0; i < screens.size(); ++i)
        if (screens[i]->geometry().contains(middle)) return i;
    return std::max(0, int(screens.indexOf(window->screen())));
}

// A desktop without a window manager places nothing: the window is put on
// its screen's geometry before it goes full screen.
void PlaceFullScreen(QWidget& window, int index) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) {
        window.hide();
        return;
    }
    QScreen* screen = screens[index];
    if (window.isVisible() && window.screen() == screen && window.geometry() == screen->geometry()) return;
    window.hide();
    window.setScreen(screen);
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    window.setGeometry(screen->geometry());
    window.raise();
    window.activateWindow();
}

// Whether the console is on a screen of its own: another screen than the
// slides', not overlapping it (screens that mirror each other overlap).
bool ConsoleHasOwnScreen(const std::vector<ShowScreen>& screens, ShowPlacement placement) {
    const int count = int(screens.size());
    if (placement.console < 0 || placement.console >= count) return false;
    if (placement.projector < 0 || placement.projector >= count) return false;
    if (placement.console == placement.projector) return false;
    return !screens[placement.console].geometry.intersects(screens[placement.projector].geometry);
}

}  // namespace

SlideShow::SlideShow(Presentation& talk, QWidget* mainWindow, std::string wanted)
    : talk_(talk),
      mainWindow_(mainWindow),
      wanted_(std::move(wanted)),
      keys_(talk),
      show_(std::make_unique<ShowWindow>()),
      console_(std::make_unique<PresenterConsole>(talk)),
      pictures_(show_.get()) {
    keys_.TakeInkKeys();
    show_->Ink = [this]() -> const std::vector<InkStroke>& { return talk_.Ink().Strokes(); };
    console_->OnMode = [this](InkMode mode) {
        keys_.ToggleMode(mode);
        console_->SetMode(keys_.Mode());
    };
    show_->OnKey = [this](QKeyEvent* event) { OnKeyEvent(event); };
    console_->OnKey = [this](QKeyEvent* event) { OnKeyEvent(event); };
    show_->OnClick = [this](Qt::MouseButton button) {
        if (button == Qt::LeftButton) talk_.Next();
        if (button == Qt::RightButton) talk_.Back();
    };
    console_->OnResized = [this] { UpdateConsole(); };
    console_->OnNewRemoteCode = [this] {
        if (OnNewRemoteCode) OnNewRemoteCode();
    };
    pictures_.OnReady = [this](int n) {
        const int shown = talk_.State().SlideNumber;
        // A jump showed the deck's cached slide meanwhile: now the page
        // drawn at the projector's size.
        if (n == shown && sharpPending_ == n) {
            sharpPending_ = 0;
            show_->ShowPicture(pictures_.Picture(n, ProjectorSize()));
            UpdateConsole();
        }
        if (n == shown + 1) UpdateConsole();
    };
    auto* app = qGuiApp;
    QObject::connect(app, &QGuiApplication::screenAdded, this, GuardedSlot([this](QScreen*) { Place(); }));
    QObject::connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) {
        // Qt moves the windows of a removed screen after this signal.
        QMetaObject::invokeMethod(this, GuardedSlot([this] { Place(); }), Qt::QueuedConnection);
    });
    talk_.Watch(this);
    SeriesChanged();
    // While the show runs, an error is the presenter's to read on the
    // console (and the terminal), never a box over the projector that
    // would also hold every key until it is closed.
    Application().SetErrorPlace([console = console_.get()](const std::string& message) {
        std::cerr << "kelvane: " << message << std::endl;
        console->ShowError(message);
    });
}

SlideShow::~SlideShow() {
    Application().SetErrorPlace({});
    talk_.Unwatch(this);
    // The viewers' dot goes with the show; a stroke being drawn ends.
    Guarded([&] {
        if (keys_.Mode() == InkMode::Pointer) talk_.PointerGone();
        talk_.EndStroke();
    });
}

void SlideShow::Start() { Place(); }

void SlideShow::Place() {
    const std::vector<ShowScreen> screens = Screens();
    placement_ = PlanShowScreens(screens, ScreenOf(mainWindow_), wanted_, swapped_);
    PlaceFullScreen(*show_, placement_.projector);
    if (placement_.console >= 0) {
        console_->hide();
        console_->setScreen(QGuiApplication::screens()[placement_.console]);
        console_->setGeometry(screens[placement_.console].geometry);
        console_->showFullScreen();
        console_->setGeometry(screens[placement_.console].geometry);
        console_->raise();
        console_->activateWindow();
    } else {
        console_->hide();
    }
    console_->SetRemoteCodeAllowed(ConsoleHasOwnScreen(screens, placement_));
    ShowSlide();
    UpdateConsole();
}

QSize SlideShow::ProjectorSize() const {
    // The screen's own pixels, so a high-density projector is drawn sharp.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (placement_.projector < 0 || placement_.projector >= screens.size()) return {};
    QScreen* screen = screens[placement_.projector];
    return screen->geometry().size() * screen->devicePixelRatio();
}

void SlideShow::TalkChanged(TalkChange change) {
    switch (change) {
    case TalkChange::Series:
        SeriesChanged();
        ShowSlide();
        UpdateConsole();
        show_->PointAt(talk_.Pointer());
        console_->PointerMoved();
        break;
    case TalkChange::Step:
        ShowSlide();
        UpdateConsole();
        // The pointer was over the slide left.
        show_->PointAt(talk_.Pointer());
        console_->PointerMoved();
        break;
    case TalkChange::Notes:
        UpdateConsole();
        break;
    case TalkChange::Blanking:
        show_->SetBlanking(talk_.CurrentBlanking());
        break;
    case TalkChange::Viewers:
    case TalkChange::Clock:
    case TalkChange::NewTalk:
        console_->Refresh();
        break;
    case TalkChange::Pointer:
        show_->PointAt(talk_.Pointer());
        console_->PointerMoved();
        break;
    case TalkChange::Ink:
        show_->InkChanged(talk_.LastInk());
        console_->InkChanged();
        break;
    case TalkChange::Capture:
        break;
    }
}

void SlideShow::SeriesChanged() {
    const PresenterState& state = talk_.State();
    SlideSource source{state.SlideBase, state.SlideExt, {}};
    if (!talk_.Deck().empty()) source.pdf = DeckPdfOf(talk_.SeriesFolder(), talk_.Deck());
    source_ = source;
    pictures_.SetSource(source);
    show_->SetBlanking(talk_.CurrentBlanking());
}

void SlideShow::ShowRemoteCode(const std::string& url, bool paired) {
    console_->ShowRemoteCode(url);
    console_->SetRemotePaired(paired);
}

void SlideShow::ShowSlide() {
    const int n = talk_.State().SlideNumber;
    const QSize size = ProjectorSize();
    if (size.isEmpty()) return;
    sharpPending_ = 0;
    // A deck page not drawn yet (a jump): its cached slide is on the
    // projector at once, scaled as it is painted, while the worker draws the
    // page at the projector's size first of all.
    if (!pictures_.Ready(n, size) && !source_.pdf.empty() && talk_.HasSlide(n)) {
        const QImage cached = DrawSlide({source_.base, source_.ext, {}}, n, size.boundedTo(kCachedSlideBox));
        if (!cached.isNull()) {
            show_->ShowPicture(cached);
            sharpPending_ = n;
            pictures_.Keep(Around(n), size);
            return;
        }
    }
    show_->ShowPicture(pictures_.Picture(n, size));
    // The neighbours are drawn while the presenter talks; nothing else is held.
    pictures_.Keep(Around(n), size);
}

std::vector<int> SlideShow::Around(int n) const {
    // The slide and its neighbours that are slides of the series.
    std::vector<int> slides{n};
    for (const int other : {n + 1, n - 1})
        if (talk_.HasSlide(other)) slides.push_back(other);
    return slides;
}

void SlideShow::UpdateConsole() {
    if (!console_->isVisible() && placement_.console < 0) return;
    const int n = talk_.State().SlideNumber;
    const bool atEnd = !talk_.HasSlide(n + 1);
    const QSize size = ProjectorSize();
    // The console's pictures are the projector's, made smaller: a prepared
    // next slide costs a scaling, not a drawing.
    auto smaller = [&](int slide, QSize box) {
        if (box.isEmpty()) return QImage();
        // The slide on show is the projector's picture; the next one the
        // worker's once it is drawn (this runs again then).
        QImage picture = size.isEmpty()              ? DrawSlide(source_, slide, box)
                         : slide == n                ? show_->Picture()
                         : pictures_.Ready(slide, size) ? pictures_.Picture(slide, size)
                                                        : QImage();
        if (picture.isNull()) return picture;
        return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    };
    console_->ShowSlides(smaller(n, console_->CurrentBox()), atEnd ? QImage() : smaller(n + 1, console_->NextBox()),
                         atEnd);
    console_->ShowNotes(talk_.Notes(n));
    console_->Refresh();
}

void SlideShow::Key(int key, const std::string& text) {
    Key(key, text, false);
}

void SlideShow::Key(int key, const std::string& text, bool control) {
    switch (keys_.Press(key, text, control)) {
    case KeyOutcome::LeaveShow:
        if (OnEnd) OnEnd();
        break;
    case KeyOutcome::SwapScreens:
        swapped_ = !swapped_;
        Place();
        break;
    case KeyOutcome::InkMode:
        console_->SetMode(keys_.Mode());
        break;
    case KeyOutcome::Done:
    case KeyOutcome::Ignored:
        break;
    }
}

void SlideShow::OnKeyEvent(QKeyEvent* event) {
    Key(event->key(), event->text().toStdString(), (event->modifiers() & Qt::ControlModifier) != 0);
}
