#include "PresenterConsole.h"

#include <QDateTime>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Application.h"
#include "InkedSlide.h"
#include "Presentation.h"
#include "QrCode.h"

namespace {

QLabel* TextLabel(QWidget* parent, int pixelSize, bool bold = false) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet("color: white");
    return label;
}

QLabel* PictureLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(64, 36);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    label->setStyleSheet("color: white");
    return label;
}

QPushButton* ConsoleButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Keys belong to the talk, never to a button or the notes.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The remote's code: a 33-module code with its quiet zone at 3 pixels a module.
constexpr int kRemoteCodeSide = 140;

}  // namespace

std::string FormatElapsed(long long ms) {
    const long long seconds = std::max(0LL, ms) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

PresenterConsole::PresenterConsole(Presentation& talk) : talk_(talk) {
    setWindowTitle("Kelvane Presenter Console");
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(24, 24, 24));
    setPalette(dark);
    setFocusPolicy(Qt::StrongFocus);

    current_ = new InkedSlide(talk_, this);
    next_ = PictureLabel(this);
    QFont endFont = next_->font();
    endFont.setPixelSize(28);
    next_->setFont(endFont);
    position_ = TextLabel(this, 28, true);
    clock_ = TextLabel(this, 28);
    timer_ = TextLabel(this, 40, true);
    viewers_ = TextLabel(this, 22);
    pause_ = new QPushButton("Pause", this);
    reset_ = new QPushButton("Reset", this);
    // Keys belong to the talk, never to a button or the notes.
    pause_->setFocusPolicy(Qt::NoFocus);
    reset_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(pause_, &QPushButton::clicked, this, GuardedSlot([this] { talk_.ToggleTimerPause(); }));
    QObject::connect(reset_, &QPushButton::clicked, this, GuardedSlot([this] { talk_.ResetTimer(); }));
    error_ = TextLabel(this, 22, true);
    error_->setStyleSheet("color: #ff6060");
    error_->setWordWrap(true);
    error_->hide();
    errorTimer_.setSingleShot(true);
    errorTimer_.setInterval(kErrorShownMs);
    QObject::connect(&errorTimer_, &QTimer::timeout, error_, &QLabel::hide);
    notes_ = new QPlainTextEdit(this);
    notes_->setReadOnly(true);
    notes_->setFocusPolicy(Qt::NoFocus);
    QFont notesFont = notes_->font();
    notesFont.setPixelSize(30);
    notes_->setFont(notesFont);
    notes_->setStyleSheet("QPlainTextEdit { background: #181818; color: #f0f0f0; border: none; }");

    // The phone remote's code: small, on the laptop only.
    remoteCode_ = new QLabel(this);
    remoteCode_->setFixedSize(kRemoteCodeSide, kRemoteCodeSide);
    remoteCode_->setAlignment(Qt::AlignCenter);
    remoteCode_->setStyleSheet("background: white");
    remoteCode_->hide();
    showCode_ = new QPushButton("Show remote code", this);
    showCode_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(showCode_, &QPushButton::clicked, this, GuardedSlot([this] {
        codeAsked_ = !codeAsked_;
        DrawRemoteCode();
    }));
    newCode_ = new QPushButton("New remote code", this);
    newCode_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(newCode_, &QPushButton::clicked, this, GuardedSlot([this] {
        if (OnNewRemoteCode) OnNewRemoteCode();
    }));
    remoteText_ = TextLabel(this, 18);
    remoteText_->setWordWrap(true);
    remoteText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* remoteColumn = new QVBoxLayout;
    remoteColumn->addWidget(remoteText_);
    remoteColumn->addWidget(showCode_);
    remoteColumn->addWidget(newCode_);
    remoteColumn->addStretch();
    auto* remoteRow = new QHBoxLayout;
    remoteRow->addWidget(remoteCode_);
    remoteRow->addLayout(remoteColumn);
    remoteRow->addStretch();

    auto* timerRow = new QHBoxLayout;
    timerRow->addWidget(timer_);
    timerRow->addWidget(pause_);
    timerRow->addWidget(reset_);
    timerRow->addStretch();
    auto* side = new QVBoxLayout;
    side->addWidget(next_, 3);
    side->addWidget(position_);
    side->addWidget(clock_);
    side->addLayout(timerRow);
    side->addWidget(viewers_);
    side->addWidget(error_);
    side->addWidget(notes_, 4);
    side->addLayout(remoteRow);
    // Pointing and drawing, under the current slide.
    pointer_ = ConsoleButton("Pointer", this);
    pen_ = ConsoleButton("Pen", this);
    highlighter_ = ConsoleButton("Highlighter", this);
    undo_ = ConsoleButton("Undo", this);
    clear_ = ConsoleButton("Clear ink", this);
    const std::pair<QPushButton*, InkMode> modes[] = {
        {pointer_, InkMode::Pointer}, {pen_, InkMode::Pen}, {highlighter_, InkMode::Highlighter}};
    for (const auto& [button, mode] : modes) {
        button->setCheckable(true);
        QObject::connect(button, &QPushButton::clicked, this, GuardedSlot([this, mode = mode] {
            if (OnMode) OnMode(mode);
            else SetMode(Mode() == mode ? InkMode::None : mode);
        }));
    }
    QObject::connect(undo_, &QPushButton::clicked, this, GuardedSlot([this] { talk_.UndoStroke(); }));
    QObject::connect(clear_, &QPushButton::clicked, this, GuardedSlot([this] { talk_.ClearInk(); }));
    keyHelp_ = TextLabel(this, 16);
    keyHelp_->setText(KeyHelpText());
    auto* inkRow = new QHBoxLayout;
    for (QPushButton* button : {pointer_, pen_, highlighter_, undo_, clear_}) inkRow->addWidget(button);
    inkRow->addWidget(keyHelp_);
    inkRow->addStretch();
    auto* slideColumn = new QVBoxLayout;
    slideColumn->addWidget(current_, 1);
    slideColumn->addLayout(inkRow);

    auto* grid = new QGridLayout(this);
    grid->addLayout(slideColumn, 0, 0);
    grid->addLayout(side, 0, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);

    tick_.setInterval(250);
    QObject::connect(&tick_, &QTimer::timeout, this, GuardedSlot([this] { Refresh(); }));
    tick_.start();
    Refresh();
}

QSize PresenterConsole::CurrentBox() const { return current_->size(); }
QSize PresenterConsole::NextBox() const { return next_->size(); }

void PresenterConsole::SetMode(InkMode mode) {
    current_->SetMode(mode);
    pointer_->setChecked(mode == InkMode::Pointer);
    pen_->setChecked(mode == InkMode::Pen);
    highlighter_->setChecked(mode == InkMode::Highlighter);
}

InkMode PresenterConsole::Mode() const { return current_->Mode(); }

void PresenterConsole::InkChanged() { current_->InkChanged(); }

void PresenterConsole::PointerMoved() { current_->PointerMoved(); }

QString PresenterConsole::KeyHelpText() const {
    return "L pointer, D pen, H highlighter (again or Esc: off), Ctrl+Z undo, C clear";
}

void PresenterConsole::ShowSlides(const QImage& current, const QImage& next, bool atEnd) {
    current_->SetPicture(current);
    if (atEnd) {
        next_->setPixmap({});
        next_->setText("End of presentation");
    } else {
        next_->setText({});
        next_->setPixmap(QPixmap::fromImage(next));
    }
}

void PresenterConsole::ShowError(const std::string& message) {
    error_->setText(QString::fromStdString(message));
    error_->show();
    errorTimer_.start();
    ++errorsShown_;
}

QString PresenterConsole::ErrorText() const { return error_->isHidden() ? QString() : error_->text(); }

void PresenterConsole::ShowNotes(const std::string& notes) {
    notes_->setPlainText(QString::fromStdString(notes));
}

void PresenterConsole::ShowRemoteCode(const std::string& url) {
    // A new code is asked for afresh.
    if (url != remoteUrl_) codeAsked_ = false;
    remoteUrl_ = url;
    DrawRemoteCode();
}

void PresenterConsole::SetRemotePaired(bool paired) {
    remotePaired_ = paired;
    if (paired) codeAsked_ = false;
    DrawRemoteCode();
}

void PresenterConsole::SetRemoteCodeAllowed(bool allowed) {
    codeAllowed_ = allowed;
    DrawRemoteCode();
}

void PresenterConsole::DrawRemoteCode() {
    const bool draw = codeAsked_ && codeAllowed_ && !remotePaired_ && !remoteUrl_.empty();
    remoteText_->setText(RemoteStatusText());
    showCode_->setEnabled(codeAllowed_ && !remotePaired_ && !remoteUrl_.empty());
    showCode_->setText(draw ? "Hide remote code" : "Show remote code");
    if (!draw) {
        drawnUrl_.clear();
        remoteCode_->clear();
        remoteCode_->hide();
        return;
    }
    if (drawnUrl_ != remoteUrl_) {
        const QrCode code = QrCode::Encode(remoteUrl_);
        const int side = static_cast<int>(kRemoteCodeSide * devicePixelRatioF());
        QImage image = RenderQrCode(code, QrModulePixels(code, side));
        image.setDevicePixelRatio(devicePixelRatioF());
        remoteCode_->setPixmap(QPixmap::fromImage(image));
        drawnUrl_ = remoteUrl_;
    }
    remoteCode_->show();
}

QString PresenterConsole::RemoteStatusText() const {
    if (remotePaired_) return "Phone remote: paired";
    if (remoteUrl_.empty()) return "Phone remote: no network address";
    if (!codeAllowed_) return "Phone remote: pair from the join window before the show (this screen is seen by the room)";
    return "Phone remote";
}

void PresenterConsole::Refresh() {
    const int last = talk_.LastSlide();
    position_->setText(QString("Slide %1 of %2").arg(talk_.State().SlideNumber).arg(last));
    clock_->setText(QDateTime::currentDateTime().toString("HH:mm"));
    QString timer = QString::fromStdString(FormatElapsed(talk_.ElapsedMs()));
    timer_->setText(timer);
    timer_->setStyleSheet(talk_.TimerPaused() ? "color: #f0c040" : "color: white");
    pause_->setText(talk_.TimerStarted() && talk_.TimerPaused() ? "Resume" : "Pause");
    viewers_->setText(QString("Viewers: %1").arg(talk_.Viewers()));
}

QString PresenterConsole::PositionText() const { return position_->text(); }
QString PresenterConsole::TimerText() const { return timer_->text(); }
QString PresenterConsole::ViewersText() const { return viewers_->text(); }
QString PresenterConsole::NotesText() const { return notes_->toPlainText(); }
QString PresenterConsole::NextText() const { return next_->text(); }

void PresenterConsole::keyPressEvent(QKeyEvent* event) {
    if (OnKey) Guarded([&] { OnKey(event); });
}

void PresenterConsole::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResized) Guarded([&] { OnResized(); });
}
