#pragma once
// Names shared by the socket layer's classes: states, linger modes, the
// event types and the private messages a socket posts to itself.
#include <cstdint>

#include "Events.h"

class TSocketClient;

enum TSocketState { wsClosed, wsConnected, wsListening };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

// Error is a socket error code, 0 for none (16 bits, as the events carry it).
using TDataAvailable = TEvent<TObject*, uint16_t>;
using TDataSent = TEvent<TObject*, uint16_t>;
using TSessionClosed = TEvent<TObject*, uint16_t>;
using TChangeState = TEvent<TObject*, TSocketState, TSocketState>;
using TClientCreateEvent = TEvent<TObject*, TSocketClient*>;
using TClientConnectEvent = TEvent<TObject*, TSocketClient*, uint16_t>;

// Messages posted to a socket's own handler. The socket layer keeps to
// WM_USER + 1 .. WM_USER + 30; classes built on it use numbers above.
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_SOCKET_CLOSE_DELAYED = WM_USER + 1;
inline constexpr unsigned WM_SOCKET_DATA_SENT = WM_USER + 2;
inline constexpr unsigned WM_SOCKET_CLIENT_CLOSED = WM_USER + 3;

// Line mode's default limit on bytes held without a line end.
inline constexpr size_t kDefaultLineLimit = 65536;
