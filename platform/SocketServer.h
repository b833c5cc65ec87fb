#pragma once
// A listening TCP socket on the event loop. Each accepted connection gets a
// client object of ClientClass, owned by the server and named "Client" + its
// number; the server frees it from the event loop after its close, once its
// OnClientDisconnect has run and no event of it is still running.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Component.h"
#include "SocketClient.h"
#include "SocketPoller.h"
#include "SocketTypes.h"

class TMessageSink;
struct sockaddr_in;

class TSocketServer : public TComponent, private SocketWatcher {
public:
    // Makes the object for an accepted connection, owned by `owner`.
    using TClientClass = std::function<TSocketClient*(TComponent* owner)>;

    explicit TSocketServer(TComponent* owner);
    ~TSocketServer() override;

    std::string Addr = "0.0.0.0";   // dotted IPv4 address or host name
    std::string Port;               // number or service name; "0" picks a free port
    std::string Proto = "tcp";
    std::string Banner;             // sent with CR LF to each new client unless empty
    TClientClass ClientClass;       // unset: plain TSocketClient
    // Most descriptors the clients may hold at once: one socket each, and
    // what each holds besides (SetHeldDescriptors: a file being sent). A
    // connection beyond it is closed as soon as it is accepted, with no
    // client object and no event. 0: no limit.
    int MaxClients = 0;
    // The same limit for the clients of one peer address; addresses made
    // exempt (SetExemptAddresses) have none. 0: no limit.
    int MaxClientsPerAddress = 0;
    // Bytes sent that the peer has not acknowledged for this long end the
    // connection in the kernel (TCP_USER_TIMEOUT; a peer that has gone, or
    // one that stopped reading, whose window stays shut). Set on the
    // listening socket at Listen, where accepted sockets take it from, so
    // it costs no call per connection. 0: the system's own behaviour.
    std::chrono::milliseconds UnacknowledgedLimit{0};

    // Asked when a newcomer's address holds its share: the handler may give
    // up a place of that address (ReleasePlace on a connection it closes,
    // one that only waits) and return true to let the newcomer in.
    std::function<bool(uint32_t peer)> OnAddressFull;

    TClientCreateEvent OnClientCreate;
    TClientConnectEvent OnClientConnect;
    TClientConnectEvent OnClientDisconnect;
    TSessionClosed OnSessionClosed;
    TChangeState OnChangeState;

    TSocketState State() const { return state_; }
    // Resolves Proto, Port and Addr, binds and listens; raises ESocketException.
    void Listen();
    // Closes the listening socket; clients are not touched.
    void Close();

    int ClientCount() const { return static_cast<int>(clients_.size()); }
    TSocketClient* Client(int index) const { return clients_.at(static_cast<size_t>(index)); }
    bool IsClient(const TSocketClient* client) const;
    // The peer address of a client (IPv4, network order); 0 for none.
    uint32_t PeerOf(const TSocketClient* client) const;
    // The client no longer counts towards its address's share (it is being
    // closed to make room); its descriptors still count towards MaxClients.
    void ReleasePlace(TSocketClient* client);
    // Makes the peers at `addresses` (IPv4 addresses; an IPv4-mapped IPv6
    // address counts as its IPv4 address) exempt from MaxClientsPerAddress,
    // in place of the earlier list; surrounding spaces are ignored. Takes
    // effect for the next connection. Returns the entries it could not use:
    // neither of those forms (the server listens on IPv4 only, so no other
    // IPv6 peer can reach it).
    std::vector<std::string> SetExemptAddresses(const std::vector<std::string>& addresses);
    // Descriptors the clients hold now (see MaxClients), in all and for one
    // peer address (dotted IPv4).
    int DescriptorsInUse() const { return ClientCount() + heldTotal_; }
    int DescriptorsOf(const std::string& address) const;
    // True while one more descriptor stays within MaxClients.
    bool HasDescriptorRoom() const { return MaxClients <= 0 || DescriptorsInUse() < MaxClients; }
    // The port actually listened on, 0 when not listening.
    int BoundPort() const;
    // True while accepting waits for a free file descriptor.
    bool AcceptPaused() const { return acceptPaused_; }
    // Connections closed at once because MaxClients or MaxClientsPerAddress was reached.
    unsigned RefusedCount() const { return refused_; }

    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TSocketClient;

    void PostClientClosed(TSocketClient* client);
    void ClientHolds(TSocketClient* client, int count);
    bool Refuses(uint32_t peer) const;
    void CountAddress(uint32_t peer, int delta);
    void SocketReadable() override { AcceptReady(); }
    void SocketWritable() override {}
    void AcceptReady();
    bool AcceptOne();
    void PauseAccepting();
    void ResumeAccepting();
    void StartClient(int fd, const sockaddr_in& peer);
    void HandleMessage(unsigned msg, intptr_t param);
    void ClientClosed(unsigned number);
    void CloseListening(bool raiseEvents);
    void AbortListening() noexcept;
    void SetState(TSocketState state);

    int fd_ = -1;
    TSocketState state_ = wsClosed;
    unsigned clientNumber_ = 0;
    unsigned refused_ = 0;
    bool acceptPaused_ = false;
    // The clients in no particular order, and where each one is: a room of
    // thousands must not make every close a walk over all of them.
    std::vector<TSocketClient*> clients_;
    struct ClientSlot {
        size_t index;     // in clients_
        unsigned number;  // its number, for clientByNumber_
        uint32_t peer;    // its peer's IPv4 address, network order
        int held;         // descriptors it holds besides its socket
        bool counted = true;  // towards its peer's share (ReleasePlace)
    };
    std::unordered_map<const TComponent*, ClientSlot> clientIndex_;
    std::unordered_map<unsigned, TSocketClient*> clientByNumber_;
    // Descriptors held per peer address (sockets and held ones), and the
    // held ones of all clients.
    std::unordered_map<uint32_t, int> perAddress_;
    int heldTotal_ = 0;
    std::unordered_set<uint32_t> exempt_;
    std::unique_ptr<TMessageSink> sink_;
    uint64_t acceptWatch_ = 0;  // the poller's watch of the listening socket
};
