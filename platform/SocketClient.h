#pragma once
// A connected TCP socket on the event loop: non-blocking, with readiness
// from the thread's socket poller, line-mode reception, a send buffer that
// drains as the network takes it, half-close, deferred close and abort.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Component.h"
#include "LineBuffer.h"
#include "SocketPoller.h"
#include "SocketTypes.h"

class TMessageSink;
class TSocketServer;
struct sockaddr_in;

class TSocketClient : public TComponent, private SocketWatcher {
public:
    explicit TSocketClient(TComponent* owner);
    ~TSocketClient() override;

    // Line mode: OnDataAvailable is raised once per received line, which
    // ReceiveStr returns with its line end. LineEdit applies backspace and
    // turns tabs into spaces. More than LineLimit bytes without a line end
    // are thrown away. When the peer closes, an unterminated rest is
    // delivered as a last line before the close.
    bool LineMode = false;
    std::string LineEnd = "\r\n";
    bool LineEdit = false;
    size_t LineLimit = kDefaultLineLimit;

    // Applied to the socket when it is taken over, unless wsLingerNoSet.
    TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
    int LingerTimeout = 0;

    TDataAvailable OnDataAvailable;
    // Raised, from the event loop, once everything sent has been handed to
    // the network (also when it went out at once).
    TDataSent OnDataSent;
    TSessionClosed OnSessionClosed;
    TChangeState OnChangeState;

    TSocketState State() const { return state_; }
    int Handle() const { return fd_; }
    const std::string& PeerAddr() const { return peerAddr_; }
    const std::string& PeerPort() const { return peerPort_; }

    // Takes over a connected socket descriptor (made non-blocking here
    // unless it is already); `peer` is its remote address when the caller
    // already has it.
    void Dup(int fd, const sockaddr_in* peer = nullptr, bool nonBlocking = false);

    // In line mode one line (line end included); otherwise all received bytes.
    std::string ReceiveStr();
    // Bytes received and not yet read.
    size_t RcvdCount() const { return received_.Size(); }

    // Queues bytes without sending them.
    void PutDataInSendBuffer(std::string_view bytes);
    // Queues bytes and sends what the network takes now; an empty call only
    // pushes the queue. Raises ESocketException when not connected or after
    // the sending side was shut down.
    void Send(const void* data, size_t length);
    void SendStr(std::string_view text) { Send(text.data(), text.size()); }
    // Sends `count` bytes of the open file `fd` from `offset`, after what is
    // queued. What the network takes now goes straight from the file
    // (sendfile); the rest is read into the send buffer, so the descriptor
    // is not used after the call. Returns the bytes taken from the file:
    // fewer than `count` when it ended early or could not be read. Raises
    // like Send.
    size_t SendFile(int fd, int64_t offset, size_t count);
    size_t BufferedBytes() const { return send_.size() - sendStart_; }
    // Since when bytes have been waiting in the send queue: the moment it
    // last went from empty to not empty (meaningless while it is empty).
    std::chrono::steady_clock::time_point QueuedSince() const { return queuedSince_; }
    // True while bytes can still be sent: connected, and the sending side
    // neither shut down nor closing.
    bool CanSend() const { return state_ == wsConnected && !sendShut_; }

    // Shuts the sending direction down (how = 1) once the queue has drained;
    // how = 0 stops reception, 2 both.
    void ShutDown(int how);
    // Closes gracefully: queued bytes go out first, then the sending side is
    // shut down and the socket closed.
    void Close();
    // Closes later, when the event loop reaches the request.
    void CloseDelayed();
    // Drops queued output and closes at once, without a half-close.
    void Abort();

    // Descriptors the connection holds besides its socket (a file being
    // sent); its server counts them toward its limits, so that what a
    // connection holds open is what it costs.
    void SetHeldDescriptors(int count);
    // False when the server that accepted this socket has no descriptor to
    // spare for it (see TSocketServer::MaxClients).
    bool HasDescriptorRoom() const;

    // Posts a message to this socket's own handler (WndProc).
    void PostMessage(unsigned msg, intptr_t param = 0);

    // True while one of this socket's events is running; the owner must not
    // free it then.
    bool InEvent() const { return eventDepth_ > 0; }

    // Marks a stretch in which an event of this socket runs.
    class EventScope {
    public:
        explicit EventScope(TSocketClient* client);
        ~EventScope();
        EventScope(const EventScope&) = delete;
        EventScope& operator=(const EventScope&) = delete;

    private:
        TSocketClient* client_;
    };

protected:
    // Handles a posted message; derived classes handle their own numbers and
    // pass the rest on.
    virtual void WndProc(unsigned msg, intptr_t param);
    // An exception escaped a message or a send notice: abort the connection.
    virtual void HandleBackgroundException(const std::exception& e);
    virtual void TriggerDataAvailable(uint16_t error);
    virtual void TriggerDataSent(uint16_t error);
    virtual void TriggerSessionClosed(uint16_t error);

private:
    friend class TSocketServer;

    void SocketReadable() override { ReadReady(); }
    void SocketWritable() override { WriteReady(); }
    void ReadReady();
    void ReadLoop();
    bool ReceiveChunk(int& error);
    void DeliverLines();
    void WriteReady();
    bool Flush(const void* extra, size_t extraLength, int flags = 0);
    size_t SendFileDirect(int fd, int64_t offset, size_t count, bool& fallBack);
    size_t QueueFromFile(int fd, int64_t offset, size_t count);
    void AfterDrain();
    void ScheduleDataSent();
    void NoteQueueing();
    void ArmWrite(bool on);
    void PauseReading(bool on);
    void UpdateWatch();
    void CloseNow(uint16_t error, bool halfClose);
    void ShutDownSending();
    void ReleaseDescriptor();
    void SetState(TSocketState state);
    void HandleMessage(unsigned msg, intptr_t param);
    void LeaveEvent();

    int fd_ = -1;
    TSocketState state_ = wsClosed;
    std::string peerAddr_, peerPort_;
    std::unique_ptr<TMessageSink> sink_;
    uint64_t watch_ = 0;             // the poller's watch of fd_, 0 when none
    bool writeArmed_ = false;        // waiting for the network to take more

    TLineBuffer received_;
    std::string send_;
    size_t sendStart_ = 0;
    std::chrono::steady_clock::time_point queuedSince_{};

    bool peerClosed_ = false;        // the peer's end of stream has been read
    bool sendShut_ = false;          // no more sending: shut down or shutting down
    bool shutdownAfterDrain_ = false;// the half-close waits for the queue to drain
    bool closeAfterDrain_ = false;   // a graceful close waits for the queue to drain
    bool dataSentPosted_ = false;    // a data-sent notice is already queued
    bool readPaused_ = false;        // unread bytes reached the limit; reception waits
    bool shutDown_ = false;          // the sending direction has been shut down
    bool inputMayWait_ = false;      // the last receive filled its buffer: more may wait in the kernel
    int eventDepth_ = 0;

    // Set by the server that accepted this socket.
    TSocketServer* server_ = nullptr;
    unsigned number_ = 0;
    bool closeReported_ = false;     // the server has been told of the close
    bool closeReportDeferred_ = false;// the server asked again once no event runs
};
