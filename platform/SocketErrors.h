#pragma once
// The texts of the socket layer's failures.
#include <string>

// "Error <code> in function <step>" + CR LF + the C library's description.
std::string SocketErrorMessage(int code, const std::string& step);

// The message for a failed bind; a refused port below the first unprivileged
// port gets a sentence telling the user to choose another.
std::string BindErrorMessage(int code, int port, int firstUnprivilegedPort);

// The first port an ordinary user may listen on (1024 unless the system
// says otherwise).
int FirstUnprivilegedPort();

// Raises ESocketException with SocketErrorMessage(code, step).
[[noreturn]] void RaiseSocketError(int code, const std::string& step);
