#pragma once
// The join window: the live viewer's address as large text and as a QR code,
// for people in the room to type or scan from the projected screen. With
// several usable addresses the presenter picks the one the code shows.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JoinAddresses.h"
#include "LiveProtocol.h"
#include "QrCode.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTabBar;

class JoinWindow : public QWidget {
public:
    JoinWindow();
    ~JoinWindow() override;

    // Shows these addresses with `port`. The presenter's earlier choice stays
    // while it is still listed; otherwise the list's first address is shown.
    void SetAddresses(const JoinAddressList& list, int port);
    // Shows the address at `index` of the list (ignored when out of range).
    void Choose(size_t index);

    // The URL of the text and the code; empty when no address is known.
    const std::string& ShownUrl() const { return url_; }
    // The URLs the presenter can pick from, in list order.
    std::vector<std::string> ListedUrls() const;
    // True when the list is shown (more than one address).
    bool ListShown() const;
    // The modules of the code on show, if any.
    const std::optional<QrCode>& Code() const { return code_; }

    void ToggleFullScreen();

    // What viewers may do beyond following, as two check boxes under the
    // code; the presenter's changes are told to OnRightsChanged.
    void SetRights(AudienceRights rights);
    AudienceRights Rights() const;
    std::function<void(AudienceRights)> OnRightsChanged;
    QCheckBox* LookBackBox() const { return lookBack_; }
    QCheckBox* HandoutBox() const { return handout_; }

    // The phone remote's pairing code, on a tab of its own that is not
    // shown unless asked for (R, or the tab): the window may be on the
    // projector. Its address is the one chosen for the join code.
    void SetRemoteSecret(const std::string& secret);
    // Why the code is not drawn (a phone is paired, the screen is being
    // shared and so captured); empty: it is, on its tab.
    void SetRemoteWithheld(const std::string& why);
    // A word for the presenter above the code (a relay that is not named
    // in the settings); empty: none.
    void SetNotice(const std::string& text);
    QString NoticeText() const;
    void ShowRemoteTab(bool remote);
    bool RemoteTabShown() const;
    const std::string& RemoteUrl() const { return remoteUrl_; }
    const std::optional<QrCode>& RemoteCode() const { return remoteCode_; }
    // "New remote code" (the button, or N on the remote tab).
    std::function<void()> OnNewRemoteCode;
    QPushButton* NewRemoteCodeButton() const { return newCode_; }

    // The relay for viewers beyond the room: its public address and code on
    // a tab of their own, with the tunnel's state under them. The tab
    // appears with the first address set.
    void SetRelay(const std::string& url, const std::string& state);
    void ShowRelayTab();
    bool RelayTabShown() const;
    const std::string& RelayUrl() const { return relayUrl_; }
    const std::optional<QrCode>& RelayCode() const { return relayCode_; }
    QLabel* RelayStateLabel() const { return relayState_; }

    // The text under the code, as it is drawn.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void KeyPressed(QKeyEvent* event);
    struct Layout {
        QRect code;  // the square for the code and its quiet zone
        QRect text;  // the line for the URL
        QRect list;  // the address choices
        QRect rights;  // what viewers may do
        QRect notice;  // a word for the presenter, above the code
        int textPixels = 0;
    };
    Layout LayoutFor(QSize client) const;
    void RebuildList();
    void PlaceList();
    void ShowChosen();
    void UpdateMinimumSize();

    JoinAddressList list_;
    int port_ = 80;
    std::string chosen_;  // the presenter's pick, kept for the run
    std::string url_;
    std::optional<QrCode> code_;
    QWidget* choices_;
    QButtonGroup* group_;
    QWidget* rights_;
    QCheckBox* lookBack_;
    QCheckBox* handout_;
    QTabBar* tabs_;
    QPushButton* newCode_;
    std::string remoteSecret_;
    std::string remoteWithheld_;
    QLabel* notice_ = nullptr;
    std::string remoteUrl_;
    std::optional<QrCode> remoteCode_;
    void ShowRemoteCode();
    bool JoinTabShown() const;
    std::string relayUrl_;
    std::optional<QrCode> relayCode_;
    QLabel* relayState_;
};
