/*
 * Draws the QR code viewers scan, with a line of text below it, and switches between the join,
 * remote and relay codes. The setters for addresses, secret and relay store their input, encode
 * the codes that depend on it and ask for a repaint; painting only picks the current tab's code
 * and scales it. The chosen address feeds both the join URL and the remote's pairing address, so a
 * new choice renews both codes. Child widgets and painted parts get their places from one layout
 * function, so the two stay in step.
 */
#include "JoinWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Application.h"
#include "Glyphs.h"
#include "RemoteProtocol.h"

namespace {

constexpr int kMinWidth = 320;
// Room for the code at its smallest: a 37-module code (the longest address
// with its quiet zone) still gets 6 pixels a module.
constexpr int kMinCodeSide = 240;
constexpr int kMinTextPixels = 14;
constexpr int kListTextPixels = 14;
constexpr int kStartWidth = 600;
constexpr int kStartHeight = 680;
constexpr const char* kNoAddress = "No network address";
constexpr const char* kLookBackText = "Viewers may look back";
constexpr const char* kHandoutText = "Viewers may download the slides";
constexpr const char* kRemoteText = "Phone remote: scan with your own phone";
// These follow the order of the addTab calls. Index 2 exists only after the first SetRelay, so
// ShowRelayTab checks the tab count before using it.
constexpr int kJoinTab = 0;
constexpr int kRemoteTab = 1;
constexpr int kRelayTab = 2;

// A thirtieth of the shorter side but at least 8 pixels: a 600 by 680 window gets 20.
int Margin(QSize client) { return std::max(8, std::min(client.width(), client.height()) / 30); }

// Sized in pixels, so LayoutFor can measure the text at one size and scale the result to another.
QFont TextFont(const QFont& base, int pixels) {
    QFont font(base);
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

JoinWindow::JoinWindow() : QWidget(nullptr, Qt::Window) {
    setWindowTitle("Join Code - Kelvane");
    setWindowIcon(ProgramIcon());
    // Black on white in any theme: a phone camera needs the contrast.
    QPalette palette;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    choices_ = new QWidget(this);
    new QVBoxLayout(choices_);
    choices_->layout()->setContentsMargins(0, 0, 0, 0);
    group_ = new QButtonGroup(this);
    // Picking another button toggles two, one off and one on; only the one turned on names the new
    // address. Its id is the index RebuildList gave it.
    QObject::connect(group_, &QButtonGroup::idToggled, this, GuardedSlot([this](int id, bool on) {
        if (on) Choose(static_cast<size_t>(id));
    }));
    choices_->hide();

    rights_ = new QWidget(this);
    auto* rightsRow = new QHBoxLayout(rights_);
    rightsRow->setContentsMargins(0, 0, 0, 0);
    QFont small = font();
    small.setPixelSize(kListTextPixels);
    lookBack_ = new QCheckBox(kLookBackText, rights_);
    handout_ = new QCheckBox(kHandoutText, rights_);
    for (QCheckBox* box : {lookBack_, handout_}) {
        box->setFont(small);
        // Checked before the signal is connected, so the starting state is not reported as a
        // change.
        box->setChecked(true);
        rightsRow->addWidget(box);
        QObject::connect(box, &QCheckBox::toggled, this, GuardedSlot([this] {
            if (OnRightsChanged) OnRightsChanged(Rights());
        }));
    }
    rightsRow->addStretch();

    tabs_ = new QTabBar(this);
    tabs_->addTab("Join");
    tabs_->addTab("Remote");
    tabs_->setFocusPolicy(Qt::NoFocus);
    tabs_->setDrawBase(false);
    newCode_ = new QPushButton("New remote code", this);
    newCode_->setFocusPolicy(Qt::NoFocus);
    newCode_->hide();
    QObject::connect(newCode_, &QPushButton::clicked, this, GuardedSlot([this] {
        if (OnNewRemoteCode) OnNewRemoteCode();
    }));
    notice_ = new QLabel(this);
    notice_->setFont(small);
    notice_->setWordWrap(true);
    notice_->setStyleSheet("color: #b00000");
    notice_->hide();
    relayState_ = new QLabel(this);
    relayState_->setFont(small);
    relayState_->setWordWrap(true);
    relayState_->hide();
    // Connected after the tabs and the other widgets exist: adding the first tab already changes
    // the current index, and this slot needs them all. The places are set again on each switch
    // because only the Join tab gives room to the address list.
    QObject::connect(tabs_, &QTabBar::currentChanged, this, GuardedSlot([this](int) {
        const bool join = JoinTabShown();
        choices_->setVisible(join && ListShown());
        rights_->setVisible(join);
        newCode_->setVisible(RemoteTabShown());
        relayState_->setVisible(RelayTabShown());
        PlaceList();
        update();
    }));
    UpdateMinimumSize();
    resize(kStartWidth, kStartHeight);
}

JoinWindow::~JoinWindow() = default;

void JoinWindow::SetAddresses(const JoinAddressList& list, int port) {
    list_ = list;
    port_ = port;
    // A refreshed list keeps the presenter's choice while it is still offered, even at another
    // index; otherwise the first address takes over, or none if the list is empty. The buttons are
    // rebuilt before ShowChosen, which looks one up by index.
    if (std::find(list_.addresses.begin(), list_.addresses.end(), chosen_) == list_.addresses.end())
        chosen_ = list_.Default();
    RebuildList();
    ShowChosen();
}

void JoinWindow::Choose(size_t index) {
    // The range test covers number keys beyond the end of the list. The second test also stops a
    // loop: ShowChosen checks the chosen button, and its signal comes back here with the same
    // index.
    if (index >= list_.addresses.size() || list_.addresses[index] == chosen_) return;
    chosen_ = list_.addresses[index];
    ShowChosen();
}

std::vector<std::string> JoinWindow::ListedUrls() const {
    std::vector<std::string> urls;
    for (const std::string& address : list_.addresses) urls.push_back(JoinUrl(address, port_));
    return urls;
}

bool JoinWindow::ListShown() const { return list_.addresses.size() > 1; }

void JoinWindow::SetRights(AudienceRights rights) {
    // Set from the settings: not a change the presenter made here.
    const QSignalBlocker lookBackQuiet(lookBack_), handoutQuiet(handout_);
    lookBack_->setChecked(rights.lookBack);
    handout_->setChecked(rights.handout);
}

AudienceRights JoinWindow::Rights() const { return {lookBack_->isChecked(), handout_->isChecked()}; }

void JoinWindow::SetRemoteSecret(const std::string& secret) {
    remoteSecret_ = secret;
    ShowRemoteCode();
}

void JoinWindow::SetRemoteWithheld(const std::string& why) {
    if (why == remoteWithheld_) return;
    remoteWithheld_ = why;
    ShowRemoteCode();
}

void JoinWindow::ShowRemoteTab(bool remote) { tabs_->setCurrentIndex(remote ? kRemoteTab : kJoinTab); }

bool JoinWindow::RemoteTabShown() const { return tabs_->currentIndex() == kRemoteTab; }

bool JoinWindow::RelayTabShown() const { return tabs_->currentIndex() == kRelayTab; }

bool JoinWindow::JoinTabShown() const { return tabs_->currentIndex() == kJoinTab; }

void JoinWindow::SetRelay(const std::string& url, const std::string& state) {
    // With only Join and Remote the count is 2, so the first call adds the tab at index 2 and
    // later calls leave it alone.
    if (tabs_->count() <= kRelayTab) tabs_->addTab("Relay");
    if (url != relayUrl_) {
        relayUrl_ = url;
        relayCode_.reset();
        if (!relayUrl_.empty()) relayCode_ = QrCode::Encode(relayUrl_);
    }
    relayState_->setText(QString::fromStdString(state));
    // The new state text may wrap to a different number of lines, which moves everything stacked
    // above it.
    PlaceList();
    update();
}

void JoinWindow::ShowRelayTab() {
    if (tabs_->count() > kRelayTab) tabs_->setCurrentIndex(kRelayTab);
}

// The pairing address needs both a chosen address and a secret. A reason for withholding drops
// only the code and leaves remoteUrl_ set, so ShownText can tell "withheld" from "no address".
void JoinWindow::ShowRemoteCode() {
    remoteUrl_ = chosen_.empty() || remoteSecret_.empty() ? std::string()
                                                          : RemotePairingAddress(chosen_, port_, remoteSecret_);
    remoteCode_.reset();
    if (!remoteUrl_.empty() && remoteWithheld_.empty()) remoteCode_ = QrCode::Encode(remoteUrl_);
    update();
}

void JoinWindow::RebuildList() {
    // buttons() returns a copy of the list, so taking buttons out of the group does not disturb
    // the loop.
    for (QAbstractButton* button : group_->buttons()) {
        group_->removeButton(button);
        delete button;
    }
    const std::vector<std::string> urls = ListedUrls();
    if (urls.size() > 1) {
        QFont font = this->font();
        font.setPixelSize(kListTextPixels);
        for (size_t i = 0; i < urls.size(); ++i) {
            auto* button = new QRadioButton(QString::fromStdString(urls[i]), choices_);
            button->setFont(font);
            // Before the group hears of it, so building the list picks nothing.
            button->setChecked(list_.addresses[i] == chosen_);
            // The id must equal the index in list_.addresses: Choose and ShowChosen both turn one
            // into the other.
            group_->addButton(button, static_cast<int>(i));
            choices_->layout()->addWidget(button);
        }
    }
    choices_->setVisible(urls.size() > 1 && JoinTabShown());
    UpdateMinimumSize();
    PlaceList();
}

void JoinWindow::PlaceList() {
    const Layout layout = LayoutFor(size());
    tabs_->setGeometry(0, 0, width(), tabs_->sizeHint().height());
    if (ListShown()) choices_->setGeometry(layout.list);
    rights_->setGeometry(layout.rights);
    // The button, the check boxes and the relay state share one strip, since each is visible only
    // on its own tab.
    newCode_->setGeometry(QRect(layout.rights.topLeft(), newCode_->sizeHint()));
    relayState_->setGeometry(layout.rights);
    notice_->setGeometry(layout.notice);
}

void JoinWindow::SetNotice(const std::string& text) {
    notice_->setText(QString::fromStdString(text));
    // Set before PlaceList, because LayoutFor reserves room for the notice only when it is not
    // hidden. isHidden() is used there since isVisible() would also be false while the window
    // itself is not yet shown.
    notice_->setVisible(!text.empty());
    PlaceList();
    update();
}

QString JoinWindow::NoticeText() const { return notice_->isHidden() ? QString() : notice_->text(); }

void JoinWindow::ShowChosen() {
    url_ = chosen_.empty() ? std::string() : JoinUrl(chosen_, port_);
    code_.reset();
    if (!url_.empty()) code_ = QrCode::Encode(url_);
    // If nothing is chosen, the index is one past the end and no button has that id. A single
    // address has no buttons at all, so the null test covers that as well.
    const auto it = std::find(list_.addresses.begin(), list_.addresses.end(), chosen_);
    if (QAbstractButton* button = group_->button(static_cast<int>(it - list_.addresses.begin())))
        button->setChecked(true);
    ShowRemoteCode();
    update();
}

void JoinWindow::UpdateMinimumSize() {
    // Counts the list whichever tab is current, so switching tabs does not change the smallest
    // size.
    const int list = ListShown() ? choices_->sizeHint().height() + 8 : 0;
    const int rights = std::max(rights_->sizeHint().height(), newCode_->sizeHint().height()) + 8;
    setMinimumSize(kMinWidth, tabs_->sizeHint().height() + kMinCodeSide + 2 * kMinTextPixels + list + rights + 32);
}

// Stacks from the bottom up: the shared strip, the address list, then the text. The notice goes
// below the tab bar, and the code gets the largest square that fits in between. Parts not shown
// keep an empty rectangle.
JoinWindow::Layout JoinWindow::LayoutFor(QSize client) const {
    Layout layout;
    const int margin = Margin(client);
    const int width = client.width() - 2 * margin;
    int bottom = client.height() - margin;
    {
        // The tallest of the three sharing the strip sets its height, so its top edge stays put
        // when the tab changes.
        const int height = std::max({rights_->sizeHint().height(), newCode_->sizeHint().height(),
                                     relayState_->heightForWidth(width)});
        layout.rights = QRect(margin, bottom - height, width, height);
        bottom = layout.rights.top() - margin / 2;
    }
    if (ListShown() && JoinTabShown()) {
        const int height = choices_->sizeHint().height();
        layout.list = QRect(margin, bottom - height, width, height);
        bottom = layout.list.top() - margin / 2;
    }
    // The URL as wide as the window allows, without taking the code's room.
    const QString text = ShownText();
    const int reference = 100;
    // Measured once at 100 pixels and scaled. Text 1200 wide in a width of 560 gives 100 * 560 *
    // 19 / (1200 * 20) = 44 pixels; a window 680 high caps it at 75. At least 1 avoids dividing by
    // zero.
    const int advance = std::max(1, QFontMetrics(TextFont(font(), reference)).horizontalAdvance(text));
    const int fits = reference * width * 19 / (advance * 20);  // 5% spare for hinting
    layout.textPixels = std::max(kMinTextPixels, std::min(fits, client.height() / 9));
    const int textHeight = QFontMetrics(TextFont(font(), layout.textPixels)).height();
    layout.text = QRect(margin, bottom - textHeight, width, textHeight);
    int top = tabs_->sizeHint().height() + margin;
    if (!notice_->isHidden()) {
        layout.notice = QRect(margin, top, width, notice_->heightForWidth(width));
        top = layout.notice.bottom() + margin / 2;
    }
    const int available = layout.text.top() - margin / 2 - top;
    // Never negative when the window is too low. With a width of 560 and 500 pixels free, the side
    // is 500 and a 600 wide window puts its left edge at 50.
    const int side = std::max(0, std::min(width, available));
    layout.code = QRect((client.width() - side) / 2, top + (available - side) / 2, side, side);
    return layout;
}

// Only the child widgets need moving here; paintEvent works out the layout again for the painted
// parts.
void JoinWindow::resizeEvent(QResizeEvent*) {
    Guarded([this] { PlaceList(); });
}

// LayoutFor measures this same string to size the font, so the drawn text and the measured text
// must both come from here.
QString JoinWindow::ShownText() const {
    // The remote's address holds its secret: the code only, never the text.
    if (RemoteTabShown())
        return remoteUrl_.empty()             ? kNoAddress
               : !remoteWithheld_.empty() ? QString::fromStdString(remoteWithheld_)
                                          : kRemoteText;
    if (RelayTabShown()) return QString::fromStdString(relayUrl_.empty() ? kNoAddress : relayUrl_);
    return QString::fromStdString(url_.empty() ? kNoAddress : url_);
}

void JoinWindow::paintEvent(QPaintEvent*) {
    const Layout layout = LayoutFor(size());
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const std::optional<QrCode>& code = RemoteTabShown() ? remoteCode_ : RelayTabShown() ? relayCode_ : code_;
    if (code) {
        // In device pixels, so every module is whole pixels on any screen.
        const qreal ratio = devicePixelRatioF();
        // A code area 250 wide at a ratio of 1.5 is 375 device pixels. If the image comes out 370
        // wide, the 5 left over give an offset of 2, which is divided by the ratio again for the
        // painter's logical units.
        const int deviceSide = static_cast<int>(layout.code.width() * ratio);
        QImage image = RenderQrCode(*code, QrModulePixels(*code, deviceSide));
        const int offset = (deviceSide - image.width()) / 2;
        // Makes one image pixel cover one device pixel; otherwise the painter would enlarge the
        // image by the ratio and blur or misalign the modules.
        image.setDevicePixelRatio(ratio);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QPointF(layout.code.left() + offset / ratio, layout.code.top() + offset / ratio), image);
    }
    p.setPen(Qt::black);
    p.setFont(TextFont(font(), layout.textPixels));
    p.drawText(layout.text, Qt::AlignCenter, ShownText());
}

void JoinWindow::keyPressEvent(QKeyEvent* event) {
    Guarded([&] { KeyPressed(event); });
}

void JoinWindow::KeyPressed(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_F) {
        ToggleFullScreen();
    } else if (key == Qt::Key_Escape) {
        close();
    } else if (key == Qt::Key_R) {
        ShowRemoteTab(true);
    } else if (key == Qt::Key_J) {
        // Leads back to Join from the Relay tab too, not just from Remote.
        ShowRemoteTab(false);
    } else if (key == Qt::Key_N && RemoteTabShown()) {
        if (OnNewRemoteCode) OnNewRemoteCode();
    } else if (key == Qt::Key_I) {
        ShowRelayTab();
    } else if (key >= Qt::Key_1 && key <= Qt::Key_9 && JoinTabShown()) {
        // Keys 1 to 9 become indexes 0 to 8; with three addresses, key 9 gives 8 and Choose
        // ignores it.
        Choose(static_cast<size_t>(key - Qt::Key_1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void JoinWindow::mouseDoubleClickEvent(QMouseEvent*) { ToggleFullScreen(); }

void JoinWindow::ToggleFullScreen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}
