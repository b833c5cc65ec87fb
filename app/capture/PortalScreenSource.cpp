#include "PortalScreenSource.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTimer>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "Application.h"
#include "IniFiles.h"
#include "PipeWireStream.h"
#include "PortalSignals.h"

namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kObject = "/org/freedesktop/portal/desktop";
const QString kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kSection = "Settings";

// ScreenCast's flags: a monitor as source, the cursor drawn into the
// frames, permission kept until revoked.
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;
// Restore tokens came with version 4 of the interface.
constexpr uint kPersistSinceVersion = 4;
// Ticks come at most once a second, so no more frames are asked for.
constexpr int kFramesPerSecond = 1;
constexpr int kFirstFrameTimeoutMs = 10000;

constexpr const char* kNoPortal = "Cannot capture the screen: the desktop portal for screen sharing is not available (%s)";
constexpr const char* kRefused = "Cannot capture the screen: screen sharing was not allowed";
constexpr const char* kPortalFailed = "Cannot capture the screen: the desktop portal could not share the screen (%s)";
constexpr const char* kNoFrame = "Cannot capture the screen: the shared screen sent no picture";
constexpr const char* kEnded =
    "Cannot capture the screen: screen sharing has ended. Close the options dialog with Screen Capture Mode "
    "ticked to share the screen again.";

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

std::string Text(const QString& s) { return s.toStdString(); }

// The portal hands handles out as strings or as object paths.
QString PathOf(const QVariant& v) {
    if (v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// The node of the first stream in Start's answer: a(ua{sv}).
uint FirstNode(const QVariant& streams) {
    const QDBusArgument arg = streams.value<QDBusArgument>();
    uint node = 0;
    arg.beginArray();
    if (!arg.atEnd()) {
        QVariantMap properties;
        arg.beginStructure();
        arg >> node >> properties;
        arg.endStructure();
    }
    return node;
}

// Handle tokens name objects on our bus connection, which every source in
// the process shares: they count across sources.
QString NextToken() {
    static int issued = 0;
    return QString("kelvane%1_%2").arg(::getpid()).arg(++issued);
}

// Runs the event loop, waking at least every 100 ms to check `done`.
void WaitUntil(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(100);
    while (!done()) Application().HandleMessage();
}

}  // namespace

std::string ReadPortalToken(const std::string& settingsFile) {
    return TIniFile(settingsFile).ReadString(kSection, kPortalTokenKey, "");
}

void StorePortalToken(const std::string& settingsFile, const std::string& token) {
    TIniFile(settingsFile).WriteString(kSection, kPortalTokenKey, token);
}

PortalScreenSource::PortalScreenSource(std::string settingsFile) : settingsFile_(std::move(settingsFile)) {}

PortalScreenSource::~PortalScreenSource() { Close(); }

void PortalScreenSource::Open() {
    if (stream_ && !Ended()) return;
    Close();
    try {
        StartSession();
        WaitForFirstFrame();
    } catch (...) {
        Close();
        throw;
    }
}

void PortalScreenSource::Close() {
    stream_.reset();
    if (!session_.isEmpty()) {
        Bus().disconnect(kService, session_, "org.freedesktop.portal.Session", "Closed", sessionSignals_.get(),
                         SLOT(Closed(QVariantMap)));
        // Nothing is left shared after us; a portal that went away has
        // closed the session already.
        QDBusMessage close = QDBusMessage::createMethodCall(kService, session_, "org.freedesktop.portal.Session", "Close");
        close.setAutoStartService(false);  // a portal started now has nothing of ours to close
        Bus().call(close, QDBus::Block, 2000);
    }
    session_.clear();
    sessionSignals_.reset();
}

bool PortalScreenSource::Ended() const {
    return (sessionSignals_ && sessionSignals_->sessionClosed) || (stream_ && stream_->Ended());
}

QImage PortalScreenSource::GrabPrimaryScreen() {
    if (!stream_) Open();
    stream_->Dispatch();
    if (Ended()) {
        std::cerr << "kelvane: screen sharing ended: "
                  << (stream_->Ended() ? stream_->EndReason() : "the portal closed the session") << std::endl;
        Close();
        throw ScreenSharingEnded(kEnded);
    }
    QImage frame = stream_->LatestFrame();
    if (frame.isNull()) throw Exception(kNoFrame);
    return frame;
}

void PortalScreenSource::StartSession() {
    if (!Bus().isConnected()) throw Exception(Format(kNoPortal, std::string("no D-Bus session bus")));
    const uint version = PortalProperty("version");
    sessionSignals_ = std::make_unique<PortalSignals>();
    const QString sessionToken = NextToken();
    session_ = PathOf(Request("CreateSession", {}, {{"session_handle_token", sessionToken}})["session_handle"]);
    if (session_.isEmpty()) throw Exception(Format(kPortalFailed, std::string("no session")));
    Bus().connect(kService, session_, "org.freedesktop.portal.Session", "Closed", sessionSignals_.get(),
                  SLOT(Closed(QVariantMap)));

    QVariantMap select{{"types", kSourceMonitor}, {"multiple", false}};
    if (PortalProperty("AvailableCursorModes") & kCursorEmbedded) select["cursor_mode"] = kCursorEmbedded;
    if (version >= kPersistSinceVersion) {
        select["persist_mode"] = kPersistUntilRevoked;
        const std::string token = ReadPortalToken(settingsFile_);
        if (!token.empty()) select["restore_token"] = QString::fromStdString(token);
    }
    const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
    Request("SelectSources", {session}, select);
    const QVariantMap started = Request("Start", {session, QString()}, {});
    const uint node = FirstNode(started["streams"]);
    if (node == 0) throw Exception(Format(kPortalFailed, std::string("no screen stream")));
    if (version >= kPersistSinceVersion) {
        // The token is good for one run only; a settings file we cannot
        // write costs the user one more question next time, not the capture.
        try {
            StorePortalToken(settingsFile_, Text(started.value("restore_token").toString()));
        } catch (const EIniFileException&) {
        }
    }
    stream_ = std::make_unique<PipeWireStream>(OpenPipeWireRemote(), node, kFramesPerSecond);
}

uint PortalScreenSource::PortalProperty(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    get.setArguments({kScreenCast, name});
    const QDBusMessage reply = Bus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw Exception(Format(kNoPortal, Text(reply.errorMessage())));
    return reply.arguments()[0].value<QDBusVariant>().variant().toUInt();
}

QVariantMap PortalScreenSource::Request(const QString& method, QVariantList arguments, QVariantMap options) {
    // The answer comes as a signal on a Request object whose path we know
    // beforehand, so we listen before calling and miss nothing.
    const QString token = NextToken();
    const QString sender = Bus().baseService().mid(1).replace('.', '_');
    QString request = kObject + "/request/" + sender + "/" + token;
    PortalSignals answer;
    auto listen = [&](const QString& path, bool on) {
        if (on)
            Bus().connect(kService, path, "org.freedesktop.portal.Request", "Response", &answer,
                          SLOT(Response(uint, QVariantMap)));
        else
            Bus().disconnect(kService, path, "org.freedesktop.portal.Request", "Response", &answer,
                             SLOT(Response(uint, QVariantMap)));
    };
    listen(request, true);
    options["handle_token"] = token;
    arguments << options;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, method);
    call.setArguments(arguments);
    const QDBusMessage reply = Bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        listen(request, false);
        throw Exception(Format(kPortalFailed, Text(reply.errorMessage())));
    }
    // Portals older than version 0.9 chose their own path.
    const QString returned = reply.arguments()[0].value<QDBusObjectPath>().path();
    if (!returned.isEmpty() && returned != request) {
        listen(request, false);
        request = returned;
        listen(request, true);
    }
    bool portalGone = false;
    QDBusServiceWatcher watcher(kService, Bus(), QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [&] { portalGone = true; });
    WaitUntil([&] { return answer.answered || portalGone; });
    listen(request, false);
    if (!answer.answered) throw Exception(Format(kNoPortal, std::string("the portal ended")));
    if (answer.response == 1) throw Exception(kRefused);
    if (answer.response != 0) throw Exception(Format(kPortalFailed, Text(method) + " failed"));
    return answer.results;
}

int PortalScreenSource::OpenPipeWireRemote() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, "OpenPipeWireRemote");
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap()});
    const QDBusMessage reply = Bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw Exception(Format(kPortalFailed, Text(reply.errorMessage())));
    // Programs the presenter starts (a deck's converter) must not inherit it.
    const int fd = ::fcntl(reply.arguments()[0].value<QDBusUnixFileDescriptor>().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Exception(Format(kPortalFailed, std::string("no PipeWire connection")));
    return fd;
}

void PortalScreenSource::WaitForFirstFrame() {
    const QDeadlineTimer deadline(kFirstFrameTimeoutMs);
    WaitUntil([&] { return stream_->HasFrame() || Ended() || deadline.hasExpired(); });
    if (Ended()) throw ScreenSharingEnded(kEnded);
    if (!stream_->HasFrame()) throw Exception(kNoFrame);
}
