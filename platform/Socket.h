#pragma once
// The asynchronous socket layer: TSocketServer listens and accepts,
// TSocketClient carries one connection.
#include "SocketClient.h"
#include "SocketErrors.h"
#include "SocketServer.h"
#include "SocketTypes.h"
#include "SystemLimits.h"
