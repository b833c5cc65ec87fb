#pragma once
// The embedded web server: THttpServer listens and relays the events of its
// connections; THttpConnection reads one client's HTTP/1.0 requests line by
// line and answers GET and HEAD with files of the document folder or with
// the not-found page. A handler's own answer may keep the connection open
// for the client's next request (KeepOpen).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Component.h"
#include "HttpLimits.h"
#include "HttpParse.h"
#include "Socket.h"
#include "Stream.h"

class QTimer;
class THttpConnection;

// The answer a document event gives.
enum THttpGetFlag { gfServeFile, gfServeStream, gfHandlerReplies, gfNotFound, gfTakePostedData };

enum TRequestPhase { rpRequestLine, rpHeaderLines, rpBody };

using THttpConnectEvent = TEvent<TObject*, THttpConnection*, uint16_t>;
using THttpGetEvent = TEvent<TObject*, THttpConnection*, THttpGetFlag&>;
using THttpPostedDataEvent = TEvent<TObject*, THttpConnection*, uint16_t>;
using THttpGetConnEvent = TEvent<TObject*, THttpGetFlag&>;

// Posted by a connection to itself when a response has been sent.
inline constexpr unsigned WM_REQUEST_DONE = WM_USER + 40;
// Posted by a kept connection to itself when a response has been handed
// over while the client's next request was already waiting.
inline constexpr unsigned WM_NEXT_REQUEST = WM_USER + 41;

// Seconds since 1970 of a file's last change; none when there is no entry.
std::optional<std::time_t> FileModifiedTime(const std::string& fileName);

class THttpConnection : public TSocketClient {
public:
    explicit THttpConnection(TComponent* owner);
    ~THttpConnection() override;

    std::string ReceivedLine;
    std::string RequestMethod;
    std::string RequestVersion;
    std::string Path;
    std::string Params;
    std::vector<std::string> HeaderLines;
    TRequestPhase Phase = rpRequestLine;
    std::string DocDir;
    std::string DefaultDoc;
    // The local file resolved for the request; empty when the request path
    // names nothing inside DocDir.
    std::string Document;
    // Content being sent. A handler answering gfServeStream places its own
    // stream here; the connection frees it at its end.
    std::unique_ptr<TStream> ContentStream;
    std::optional<std::time_t> FileTime;
    std::string FileContentType;
    int32_t HdrContentLength = 0;
    std::string HdrContentType;
    std::string HdrAccept;
    std::string HdrReferer;
    std::string HdrAcceptLanguage;
    std::string HdrAcceptEncoding;
    std::string HdrUserAgent;
    std::string HdrHost;
    std::string HdrConnection;
    bool TakesPostedData = false;
    // Set by a document handler for a reply after which the connection
    // stays open for the client's next request (an HTTP/1.1 persistent
    // connection): the handler's header must then say HTTP/1.1 and give
    // Content-Length. Honoured for a gfServeStream reply, whose header the
    // handler writes; reset when a new request starts.
    bool KeepOpen = false;

    THttpGetConnEvent OnGetDocument;
    THttpGetConnEvent OnHeadDocument;
    THttpGetConnEvent OnPostDocument;
    TDataAvailable OnPostedData;
    // Raised by the destructor, for whoever keeps the connection in a list
    // of its own (the live viewer's streams). Unlike the components' free
    // notification it walks no list, so a room closing at once costs time
    // in proportion to its size.
    TNotifyEvent OnFreed;

    virtual void FireGetDocument(THttpGetFlag& flags);
    virtual void FireHeadDocument(THttpGetFlag& flags);
    virtual void FirePostDocument(THttpGetFlag& flags);

    // Reception: one call per received line.
    void LineReceived(TObject* sender, uint16_t error);

    // Document service.
    void DispatchRequest();
    void HandleGet();
    void HandleHead();
    void HandlePost();
    void SendNotFound();
    // Opens Document (read-only, only below DocDir) and queues the 200
    // header, with content also the file; false, with nothing queued, when
    // the document cannot be served.
    bool SendFileReply(bool withContent);
    void StartStreaming();
    void SendNextChunk(TObject* sender, uint16_t error);

    // True while the connection waits for a request it can answer: before
    // the empty line that ends a header, and after a response once no
    // answer can be sent any more. A request being answered (a file being
    // sent, a handler's own answer) does not wait.
    bool AwaitsRequest() const { return Phase != rpBody || !CanSend(); }
    // Since when it has been waiting: its accept, or the end of its last
    // response.
    std::chrono::steady_clock::time_point WaitingSince() const { return waitingSince_; }
    // True while a connection kept open after a response waits, idle, for
    // the client's next request (nothing of it received, nothing queued).
    bool WaitsKept() const {
        return kept_ && Phase == rpRequestLine && State() == wsConnected && RcvdCount() == 0 && BufferedBytes() == 0;
    }

protected:
    void WndProc(unsigned msg, intptr_t param) override;

private:
    void TakeLine(const std::string& raw);
    void StartRequest();
    void TakeHeaderLine(const std::string& line);
    void AnswerDocumentEvent(THttpGetFlag flags, bool withContent);
    // Sends the next piece of ContentStream; returns its length, 0 at the
    // end, -1 on a read error.
    long SendChunk();
    void RequestDone();
    void EndContent();
    void AwaitNextRequest();
    void TakeWaitingRequests();

    size_t headerBytes_ = 0;  // bytes of the current request's header so far
    bool kept_ = false;       // a response has ended with the connection kept open
    std::chrono::steady_clock::time_point waitingSince_ = std::chrono::steady_clock::now();
};

class THttpServer : public TComponent {
public:
    using THttpConnectionClass = std::function<THttpConnection*(TComponent* owner)>;

    explicit THttpServer(TComponent* owner);
    ~THttpServer() override;

    const std::string& Port() const { return FPort; }
    void SetPort(const std::string& port);
    const std::string& Addr() const { return FAddr; }
    void SetAddr(const std::string& addr);

    std::string DocDir = "/wwwroot/";  // a folder that normally does not exist
    std::string DefaultDoc = "index.html";
    TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
    int LingerTimeout = 0;
    THttpConnectionClass ClientClass;  // unset: THttpConnection
    // A connection that has not completed its request within this time is
    // closed (see HttpLimits.h).
    std::chrono::milliseconds RequestTimeLimit = kRequestTimeLimit;
    // A connection whose output has not drained within this time is aborted
    // (see HttpLimits.h). The kernel's share of it is set at Start.
    std::chrono::milliseconds DrainTimeLimit = kDrainTimeLimit;
    // Most connections open at once (files being sent counted), read at
    // Start and lowered there to what the open-files limit allows.
    int MaxConnections = kMaxConnections;
    // The same for one client address, read at Start; 0: no limit.
    int MaxConnectionsPerAddress = kMaxConnectionsPerAddress;

    // Client addresses exempt from MaxConnectionsPerAddress: relays that
    // carry many viewers. IPv4 addresses, or IPv4-mapped IPv6 ones; the
    // list replaces the earlier one and holds from the next connection on,
    // also while listening. Returns the entries it could not use (the
    // server listens on IPv4 only, so no other IPv6 client can reach it).
    std::vector<std::string> SetExemptAddresses(const std::vector<std::string>& addresses);
    const std::vector<std::string>& ExemptAddresses() const { return exempt_; }

    TNotifyEvent OnServerStarted;
    TNotifyEvent OnServerStopped;
    // A newcomer was turned away because its address (dotted IPv4) holds
    // its share of connections; raised for each one turned away.
    std::function<void(const std::string& address)> OnAddressRefused;
    THttpConnectEvent OnClientConnect;
    THttpConnectEvent OnClientDisconnect;
    THttpGetEvent OnGetDocument;
    THttpGetEvent OnHeadDocument;
    THttpGetEvent OnPostDocument;
    THttpPostedDataEvent OnPostedData;

    virtual void FireServerStarted();
    virtual void FireServerStopped();
    virtual void FirePostDocument(TObject* sender, THttpGetFlag& flags);
    virtual void FirePostedData(TObject* sender, uint16_t error);
    virtual void Start();
    virtual void Stop();

    // The listening server (none after it was freed) and the port it
    // actually listens on (0 when not listening).
    TSocketServer* ListeningServer() const { return FWSocketServer; }
    int BoundPort() const { return FWSocketServer ? FWSocketServer->BoundPort() : 0; }
    int ClientCount() const { return FWSocketServer ? FWSocketServer->ClientCount() : 0; }
    // The cap Start gives the listening server for `wanted` connections
    // under the current open-files limit.
    static int ConnectionCap(int wanted);

    void Notification(TComponent* component, TOperation operation) override;

    // A class reference for ClientClass.
    template <class T> static THttpConnectionClass ClassOf() {
        return [](TComponent* owner) -> THttpConnection* { return new T(owner); };
    }

private:
    void ClientCreate(TObject* sender, TSocketClient* client);
    void ClientConnect(TObject* sender, TSocketClient* client, uint16_t error);
    void ClientDisconnect(TObject* sender, TSocketClient* client, uint16_t error);
    void SessionClosed(TObject* sender, uint16_t error);
    void ChangeState(TObject* sender, TSocketState oldState, TSocketState newState);
    void TriggerGetDocument(TObject* sender, THttpGetFlag& flags);
    void TriggerHeadDocument(TObject* sender, THttpGetFlag& flags);
    void Restart();
    void ArmSweep();
    void SweepConnections();
    // Closes a kept connection of `peer` that waits idle; false when none.
    bool MakeRoomFor(uint32_t peer);

    TSocketServer* FWSocketServer = nullptr;
    std::unique_ptr<QTimer> sweepTimer_;
    std::vector<std::string> exempt_;
    std::string FPort = "80";
    std::string FAddr = "0.0.0.0";
};
