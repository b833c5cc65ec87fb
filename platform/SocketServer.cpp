#include "SocketServer.h"

#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <optional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MessageSink.h"
#include "SocketErrors.h"

namespace {
// Connections taken per accept notice before other events get their turn.
constexpr int kAcceptsPerNotice = 64;
// Pause before accepting again when no file descriptor was free.
constexpr int kAcceptRetryMs = 100;
constexpr const char* SListenResolve = "listen: %s";
constexpr const char* SListenProtocol = "listen: Protocol not supported: %s";

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Errors that concern one pending connection only; the next may be fine.
bool PerConnectionAcceptError(int error) {
    switch (error) {
    case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

sockaddr_in Resolve(const std::string& addr, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    in_addr numeric{};
    if (::inet_pton(AF_INET, addr.c_str(), &numeric) == 1) hints.ai_flags |= AI_NUMERICHOST;
    if (AllDigits(port)) hints.ai_flags |= AI_NUMERICSERV;
    // An empty port would silently pick a free one, and the resolver cuts a
    // number above 65535 to 16 bits.
    if (port.empty() || (AllDigits(port) && (port.size() > 5 || std::stoi(port) > 65535))) throw ESocketException(Format(SListenResolve, std::string(::gai_strerror(EAI_SERVICE))));
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(addr.empty() ? nullptr : addr.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) throw ESocketException(Format(SListenResolve, std::string(::gai_strerror(rc))));
    sockaddr_in result{};
    std::copy_n(reinterpret_cast<const char*>(found->ai_addr), sizeof result, reinterpret_cast<char*>(&result));
    ::freeaddrinfo(found);
    return result;
}

// The IPv4 address `text` names, network order: dotted IPv4 or IPv4-mapped
// IPv6; nothing for anything else.
std::optional<uint32_t> PeerAddressOf(std::string text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.back())) text.pop_back();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        uint32_t mapped = 0;
        std::copy_n(v6.s6_addr + 12, sizeof mapped, reinterpret_cast<unsigned char*>(&mapped));
        return mapped;
    }
    return std::nullopt;
}

}  // namespace

TSocketServer::TSocketServer(TComponent* owner)
    : TComponent(owner), sink_(std::make_unique<TMessageSink>([this](unsigned m, intptr_t p) { HandleMessage(m, p); })) {}

TSocketServer::~TSocketServer() {
    if (fd_ >= 0) CloseListening(false);
    // The clients go before the server's own parts; none raises an event.
    DestroyComponents();
}

void TSocketServer::Listen() {
    if (state_ == wsListening) return;
    std::string proto = Proto;
    std::transform(proto.begin(), proto.end(), proto.begin(), [](unsigned char c) { return std::tolower(c); });
    if (proto != "tcp") throw ESocketException(Format(SListenProtocol, Proto));
    const sockaddr_in local = Resolve(Addr, Port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) RaiseSocketError(errno, "Socket");
    // Restarting must not wait for old connections in TIME_WAIT; a port
    // that another socket listens on is still refused.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (UnacknowledgedLimit.count() > 0) {
        const unsigned limit = static_cast<unsigned>(UnacknowledgedLimit.count());
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        throw ESocketException(BindErrorMessage(error, ntohs(local.sin_port), FirstUnprivilegedPort()));
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        RaiseSocketError(error, "Listen");
    }
    fd_ = fd;
    acceptPaused_ = false;
    acceptWatch_ = TSocketPoller::Instance().Add(fd, this, true, false);
    SetState(wsListening);
}

void TSocketServer::Close() {
    if (fd_ >= 0) CloseListening(true);
}

void TSocketServer::CloseListening(bool raiseEvents) {
    TSocketPoller::Instance().Remove(acceptWatch_);
    acceptWatch_ = 0;
    ::close(fd_);
    fd_ = -1;
    acceptPaused_ = false;
    if (!raiseEvents) {
        state_ = wsClosed;
        return;
    }
    SetState(wsClosed);
    OnSessionClosed(this, 0);
}

void TSocketServer::AbortListening() noexcept {
    if (fd_ < 0) return;
    try {
        CloseListening(true);
    } catch (...) {
        // Listening has ended; a failing stop handler changes nothing.
    }
}

void TSocketServer::SetState(TSocketState state) {
    const TSocketState old = state_;
    state_ = state;
    if (old != state) OnChangeState(this, old, state);
}

int TSocketServer::BoundPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool TSocketServer::IsClient(const TSocketClient* client) const {
    return clientIndex_.count(client) != 0;
}

std::vector<std::string> TSocketServer::SetExemptAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> unusable;
    exempt_.clear();
    for (const std::string& text : addresses) {
        if (const std::optional<uint32_t> peer = PeerAddressOf(text)) exempt_.insert(*peer);
        else unusable.push_back(text);
    }
    return unusable;
}

int TSocketServer::DescriptorsOf(const std::string& address) const {
    const std::optional<uint32_t> peer = PeerAddressOf(address);
    if (!peer) return 0;
    const auto it = perAddress_.find(*peer);
    return it == perAddress_.end() ? 0 : it->second;
}

bool TSocketServer::Refuses(uint32_t peer) const {
    if (MaxClients > 0 && DescriptorsInUse() >= MaxClients) return true;
    if (MaxClientsPerAddress <= 0 || exempt_.count(peer)) return false;
    const auto it = perAddress_.find(peer);
    return it != perAddress_.end() && it->second >= MaxClientsPerAddress;
}

uint32_t TSocketServer::PeerOf(const TSocketClient* client) const {
    const auto it = clientIndex_.find(client);
    return it == clientIndex_.end() ? 0 : it->second.peer;
}

void TSocketServer::ReleasePlace(TSocketClient* client) {
    const auto it = clientIndex_.find(client);
    if (it == clientIndex_.end() || !it->second.counted) return;
    it->second.counted = false;
    CountAddress(it->second.peer, -1 - it->second.held);
}

void TSocketServer::CountAddress(uint32_t peer, int delta) {
    const auto it = perAddress_.try_emplace(peer, 0).first;
    it->second += delta;
    if (it->second <= 0) perAddress_.erase(it);
}

void TSocketServer::ClientHolds(TSocketClient* client, int count) {
    const auto it = clientIndex_.find(client);
    if (it == clientIndex_.end()) return;
    const int delta = count - it->second.held;
    it->second.held = count;
    heldTotal_ += delta;
    if (it->second.counted) CountAddress(it->second.peer, delta);
}

void TSocketServer::AcceptReady() {
    for (int i = 0; i < kAcceptsPerNotice && fd_ >= 0 && !acceptPaused_; ++i)
        if (!AcceptOne()) return;
}

bool TSocketServer::AcceptOne() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR || PerConnectionAcceptError(errno)) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) PauseAccepting();
        return false;
    }
    if (Refuses(peer.sin_addr.s_addr) &&
        !(OnAddressFull && HasDescriptorRoom() && OnAddressFull(peer.sin_addr.s_addr) && !Refuses(peer.sin_addr.s_addr))) {
        // Full, or its address holds its share: the newcomer goes at once,
        // and those already open keep their descriptors and their turn on
        // the event loop.
        ::close(fd);
        ++refused_;
        return true;
    }
    try {
        StartClient(fd, peer);
    } catch (...) {
        // A failing connect step ends listening.
        AbortListening();
        return false;
    }
    return true;
}

void TSocketServer::PauseAccepting() {
    // No descriptor free (or another lasting failure): waiting in the
    // notifier would report the same pending connection at once again.
    acceptPaused_ = true;
    TSocketPoller::Instance().Update(acceptWatch_, false, false);
    QTimer::singleShot(kAcceptRetryMs, sink_.get(), [this] { ResumeAccepting(); });
}

void TSocketServer::ResumeAccepting() {
    if (!acceptPaused_ || fd_ < 0) return;
    acceptPaused_ = false;
    TSocketPoller::Instance().Update(acceptWatch_, true, false);
}

void TSocketServer::StartClient(int fd, const sockaddr_in& peer) {
    const unsigned number = ++clientNumber_;
    TSocketClient* client = nullptr;
    try {
        client = ClientClass ? ClientClass(this) : new TSocketClient(this);
        clientIndex_[client] = {clients_.size(), number, peer.sin_addr.s_addr, 0};
        CountAddress(peer.sin_addr.s_addr, 1);
        clientByNumber_[number] = client;
        clients_.push_back(client);
        client->server_ = this;
        client->number_ = number;
        TSocketClient::EventScope scope(client);
        OnClientCreate(this, client);
        client->SetName("Client" + std::to_string(number));
        client->Dup(fd, &peer, true);
    } catch (...) {
        if (client && client->Handle() != fd) ::close(fd);
        delete client;
        throw;
    }
    {
        TSocketClient::EventScope scope(client);
        OnClientConnect(this, client, 0);
    }
    if (!Banner.empty() && IsClient(client) && client->State() == wsConnected) client->SendStr(Banner + "\r\n");
}

void TSocketServer::PostClientClosed(TSocketClient* client) { sink_->Post(WM_SOCKET_CLIENT_CLOSED, client->number_); }

void TSocketServer::HandleMessage(unsigned msg, intptr_t param) {
    if (msg == WM_SOCKET_CLIENT_CLOSED) ClientClosed(static_cast<unsigned>(param));
}

void TSocketServer::ClientClosed(unsigned number) {
    const auto it = clientByNumber_.find(number);
    if (it == clientByNumber_.end()) return;
    TSocketClient* client = it->second;
    if (client->InEvent()) {
        // Freed once its running event has returned.
        client->closeReportDeferred_ = true;
        return;
    }
    bool failed = false;
    try {
        TSocketClient::EventScope scope(client);
        OnClientDisconnect(this, client, 0);
    } catch (...) {
        failed = true;
    }
    delete client;
    if (failed) AbortListening();
}

void TSocketServer::Notification(TComponent* component, TOperation operation) {
    // Clients need not hear of each other, so the news is not passed on;
    // with many connections that would cost a walk over all of them.
    RemoveFreeNotification(component);
    if (operation == TOperation::opRemove) {
        const auto it = clientIndex_.find(component);
        if (it != clientIndex_.end()) {
            // The last client takes the place of the one that goes.
            const ClientSlot slot = it->second;
            clientIndex_.erase(it);
            heldTotal_ -= slot.held;
            if (slot.counted) CountAddress(slot.peer, -1 - slot.held);
            clientByNumber_.erase(slot.number);
            TSocketClient* last = clients_.back();
            clients_.pop_back();
            if (slot.index < clients_.size()) {
                clients_[slot.index] = last;
                clientIndex_[last].index = slot.index;
            }
        }
    }
}
