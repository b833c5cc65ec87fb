#pragma once
// The screen of a Wayland session, shared by the desktop portal
// (org.freedesktop.portal.ScreenCast) as a PipeWire stream.
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <string>

#include "Capture.h"

class PipeWireStream;
class PortalSignals;

// Our key in the settings file for the portal's restore token, which lets a
// later run share the same screen without asking the user again.
inline constexpr const char* kPortalTokenKey = "PortalRestoreToken";
std::string ReadPortalToken(const std::string& settingsFile);
// Stores `token`; an empty one clears the key's value.
void StorePortalToken(const std::string& settingsFile, const std::string& token);

class PortalScreenSource : public ScreenSource {
public:
    explicit PortalScreenSource(std::string settingsFile);
    ~PortalScreenSource() override;

    // Starts a screen-sharing session (the portal asks the user unless the
    // stored token still holds) and waits for its first frame. Does nothing
    // while a session runs.
    void Open() override;
    // Ends the stream and the portal's session.
    void Close() override;
    // The stream's newest frame. Raises ScreenSharingEnded, after closing,
    // once the session or its stream has ended.
    QImage GrabPrimaryScreen() override;

private:
    void StartSession();
    // Calls a ScreenCast method that answers through a Request object and
    // waits for that answer; raises on failure or refusal.
    QVariantMap Request(const QString& method, QVariantList arguments, QVariantMap options);
    uint PortalProperty(const QString& name);
    int OpenPipeWireRemote();
    void WaitForFirstFrame();
    bool Ended() const;

    std::string settingsFile_;
    QString session_;  // the portal's session object; empty when none
    std::unique_ptr<PortalSignals> sessionSignals_;
    std::unique_ptr<PipeWireStream> stream_;
};
