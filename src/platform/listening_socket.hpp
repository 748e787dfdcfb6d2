#pragma once
// Options for a server's listening socket.

#include <cstdint>

namespace pelira {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// Lets a restarted server bind its port again at once, but never lets a second server bind
// the same port and take a share of the connections. Call before bind.
void makeListeningSocketExclusive(NativeSocket socket);

}  // namespace pelira
