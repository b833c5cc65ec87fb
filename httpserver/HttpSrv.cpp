/*
 * Runs the web server on top of a listening socket object. Start copies the settings to that
 * object and binds its events, ClientConnect prepares each new connection, and the connection's
 * document events come back here to be passed on as the server's own. A timer closes connections
 * that wait too long for a request or do not drain, and MakeRoomFor gives up a waiting one when
 * its address has used up its places. The limits reach the socket object only in Start, so a
 * change while listening waits for the next one.
 */
#include "HttpSrv.h"

#include <arpa/inet.h>

#include <QTimer>
#include <algorithm>
#include <sys/stat.h>
#include <vector>

#include "SystemLimits.h"

// Follows a symbolic link to its target; any failure of stat gives no time.
std::optional<std::time_t> FileModifiedTime(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

THttpServer::THttpServer(TComponent* owner) : TComponent(owner), FWSocketServer(new TSocketServer(this)) {}

THttpServer::~THttpServer() {
    // The timer goes first, as its callback reads the socket object deleted next.
    sweepTimer_.reset();
    // Frees every connection still alive, without disconnect events.
    delete FWSocketServer;
}

// Lowers the wanted number to what the open file limit can carry; a negative limit leaves it as it
// is. When the limit is below the reserve the quotient is zero or negative, and max lifts it to 1.
int THttpServer::ConnectionCap(int wanted) {
    const long files = OpenFileLimit();
    if (files < 0) return wanted;
    const long allowed = std::max(1L, (files - kDescriptorReserve) / kDescriptorsPerConnection);
    return static_cast<int>(std::min<long>(wanted, allowed));
}

void THttpServer::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // Clears the pointer when the socket object is freed. The other methods test it for null, and
    // Start and SetExemptAddresses make a new one.
    if (operation == TOperation::opRemove && component == FWSocketServer) FWSocketServer = nullptr;
}

void THttpServer::SetPort(const std::string& port) {
    if (port == FPort) return;
    FPort = port;
    Restart();
}

void THttpServer::SetAddr(const std::string& addr) {
    if (addr == FAddr) return;
    FAddr = addr;
    Restart();
}

void THttpServer::Restart() {
    // A server that is not listening only keeps the new value, which the next Start uses. Close
    // has to come first, since Start returns at once while listening.
    if (!FWSocketServer || FWSocketServer->State() != wsListening) return;
    FWSocketServer->Close();
    Start();
}

void THttpServer::Start() {
    if (!FWSocketServer) FWSocketServer = new TSocketServer(this);
    if (FWSocketServer->State() == wsListening) return;
    const THttpConnectionClass make = ClientClass ? ClientClass : ClassOf<THttpConnection>();
    // The class is captured by value, so a later change of ClientClass counts from the next Start.
    FWSocketServer->ClientClass = [make](TComponent* owner) -> TSocketClient* { return make(owner); };
    FWSocketServer->OnClientCreate = TClientCreateEvent(this, &THttpServer::ClientCreate);
    FWSocketServer->OnClientConnect = TClientConnectEvent(this, &THttpServer::ClientConnect);
    FWSocketServer->OnClientDisconnect = TClientConnectEvent(this, &THttpServer::ClientDisconnect);
    FWSocketServer->OnSessionClosed = TSessionClosed(this, &THttpServer::SessionClosed);
    FWSocketServer->OnChangeState = TChangeState(this, &THttpServer::ChangeState);
    FWSocketServer->OnAddressFull = [this](uint32_t peer) { return MakeRoomFor(peer); };
    FWSocketServer->Banner.clear();
    FWSocketServer->Proto = "tcp";
    FWSocketServer->Port = FPort;
    FWSocketServer->Addr = FAddr;
    FWSocketServer->MaxClients = ConnectionCap(MaxConnections);
    FWSocketServer->MaxClientsPerAddress = MaxConnectionsPerAddress;
    // Given again at each start, since the socket object may be a new one that has not seen the
    // list.
    FWSocketServer->SetExemptAddresses(exempt_);
    FWSocketServer->UnacknowledgedLimit = DrainTimeLimit;
    FWSocketServer->Listen();
}

std::vector<std::string> THttpServer::SetExemptAddresses(const std::vector<std::string>& addresses) {
    if (!FWSocketServer) FWSocketServer = new TSocketServer(this);
    std::vector<std::string> unusable = FWSocketServer->SetExemptAddresses(addresses);
    // Only the addresses the socket object accepted are remembered; the rejected ones go back to
    // the caller.
    exempt_.clear();
    for (const std::string& address : addresses)
        if (std::find(unusable.begin(), unusable.end(), address) == unusable.end()) exempt_.push_back(address);
    return unusable;
}

void THttpServer::Stop() {
    if (!FWSocketServer) return;
    FWSocketServer->Close();
    // Counts down so that a client leaving the list during its Abort does not shift the ones still
    // to come. The listener is closed before this.
    for (int i = FWSocketServer->ClientCount() - 1; i >= 0; --i) {
        try {
            FWSocketServer->Client(i)->Abort();
        } catch (...) {
            // One failing connection must not keep the others open.
        }
    }
}

void THttpServer::ClientCreate(TObject*, TSocketClient* client) {
    client->LingerOnOff = LingerOnOff;
    client->LingerTimeout = LingerTimeout;
}

void THttpServer::ClientConnect(TObject*, TSocketClient* client, uint16_t error) {
    auto* conn = As<THttpConnection>(client);
    // Requests arrive as lines ending in a line feed; a carriage return before it stays part of
    // the line.
    conn->LineMode = true;
    conn->LineEdit = false;
    conn->LineEnd.assign(1, '\n');
    // Each connection gets its own copy of the folder and default document, so a later change
    // applies to new connections only.
    conn->DocDir = DocDir;
    conn->DefaultDoc = DefaultDoc;
    conn->OnGetDocument = THttpGetConnEvent(this, &THttpServer::TriggerGetDocument);
    conn->OnHeadDocument = THttpGetConnEvent(this, &THttpServer::TriggerHeadDocument);
    conn->OnPostDocument = THttpGetConnEvent(this, &THttpServer::FirePostDocument);
    conn->OnPostedData = TDataAvailable(this, &THttpServer::FirePostedData);
    ArmSweep();
    // Comes last, so a handler finds the connection fully set up and may replace any of these
    // settings.
    OnClientConnect(this, conn, error);
}

void THttpServer::ArmSweep() {
    if (!sweepTimer_) {
        sweepTimer_ = std::make_unique<QTimer>();
        QObject::connect(sweepTimer_.get(), &QTimer::timeout, sweepTimer_.get(), [this] { SweepConnections(); });
    }
    if (sweepTimer_->isActive()) return;
    // Limits of 60 s and 30 s give a sweep every 3 s, if the two bounds allow it. A connection may
    // therefore outlive its limit by about one interval. A running timer keeps its interval even
    // when the limits change.
    const auto interval = std::clamp(std::min(RequestTimeLimit, DrainTimeLimit) / 10, kRequestSweepMin, kRequestSweepMax);
    sweepTimer_->start(interval);
}

void THttpServer::SweepConnections() {
    const int count = ClientCount();
    if (count == 0) {
        // Idle servers cost no wake-ups; the next connection arms it again.
        sweepTimer_->stop();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<THttpConnection*> expired, stalled;
    for (int i = 0; i < count; ++i) {
        auto* conn = dynamic_cast<THttpConnection*>(FWSocketServer->Client(i));
        if (!conn || conn->State() != wsConnected) continue;
        // A connection with unsent bytes is judged by the drain limit alone, even if it also
        // awaits a request.
        if (conn->BufferedBytes() > 0) {
            if (now - conn->QueuedSince() >= DrainTimeLimit) stalled.push_back(conn);
        } else if (conn->AwaitsRequest() && now - conn->WaitingSince() >= RequestTimeLimit) {
            expired.push_back(conn);
        }
    }
    // Closed after the walk. A close only posts the client-closed message,
    // so every object collected stays alive until the loop has ended. What
    // has not drained is dropped: a graceful close would wait for it.
    for (THttpConnection* conn : expired) conn->Close();
    for (THttpConnection* conn : stalled) conn->Abort();
}

bool THttpServer::MakeRoomFor(uint32_t peer) {
    // A browser keeps connections open after its pictures for a while; they
    // must not take the place of another person behind the same address (a
    // room behind one NAT). The one that has waited longest goes.
    THttpConnection* idlest = nullptr;
    for (int i = 0, count = ClientCount(); i < count; ++i) {
        auto* conn = dynamic_cast<THttpConnection*>(FWSocketServer->Client(i));
        // Only a connection kept open between requests, from this same address, may be given up;
        // one with a request under way is left alone.
        if (!conn || !conn->WaitsKept() || FWSocketServer->PeerOf(conn) != peer) continue;
        // The earliest start of waiting wins; on a tie the first one found stays.
        if (!idlest || conn->WaitingSince() < idlest->WaitingSince()) idlest = conn;
    }
    // Nobody can give way, so the refusal is reported with the address as text and false is
    // returned.
    if (!idlest) {
        if (OnAddressRefused) {
            in_addr address{peer};
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            OnAddressRefused(text);
        }
        return false;
    }
    // The place is released before the close, because the close is completed only later by a
    // posted message and the connection would count until then.
    FWSocketServer->ReleasePlace(idlest);
    idlest->Close();
    return true;
}

void THttpServer::ClientDisconnect(TObject*, TSocketClient* client, uint16_t error) {
    // The cast is unchecked: ClientClass must make THttpConnection objects, here and in the events
    // below.
    OnClientDisconnect(this, static_cast<THttpConnection*>(client), error);
}

void THttpServer::SessionClosed(TObject*, uint16_t) { FireServerStopped(); }

void THttpServer::ChangeState(TObject*, TSocketState, TSocketState newState) {
    // The start is announced when the socket really reaches the listening state, not when Start is
    // called.
    if (newState == wsListening) FireServerStarted();
}

void THttpServer::FireServerStarted() { OnServerStarted(this); }

void THttpServer::FireServerStopped() { OnServerStopped(this); }

void THttpServer::TriggerGetDocument(TObject* sender, THttpGetFlag& flags) {
    // Handlers get the server as sender and the connection as a separate argument. The flags pass
    // by reference, so what a handler sets there decides how the connection answers.
    OnGetDocument(this, static_cast<THttpConnection*>(sender), flags);
}

void THttpServer::TriggerHeadDocument(TObject* sender, THttpGetFlag& flags) {
    OnHeadDocument(this, static_cast<THttpConnection*>(sender), flags);
}

void THttpServer::FirePostDocument(TObject* sender, THttpGetFlag& flags) {
    OnPostDocument(this, static_cast<THttpConnection*>(sender), flags);
}

void THttpServer::FirePostedData(TObject* sender, uint16_t error) {
    OnPostedData(this, static_cast<THttpConnection*>(sender), error);
}
