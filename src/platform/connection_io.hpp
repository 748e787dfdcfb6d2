#pragma once
// Accepted TCP connections at the socket level, for a server that decides itself when a
// connection gets a worker: accepting, watching for arrived bytes without reading them,
// and plain reads and writes with a time limit.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/listening_socket.hpp"

namespace pelira {

// Lets up to `count` connections wait in the system's queue for accept, for a socket
// that is listening already (a burst of connections is then not turned back).
void widenAcceptQueue(NativeSocket listening, int count);

// The next connection on a listening socket. Nothing once the listening socket has been
// closed or failed for good; passing troubles (a peer that gave up, no descriptors for a
// moment) are waited out here.
std::optional<NativeSocket> acceptConnection(NativeSocket listening);

// Up to `max` bytes that have arrived on `socket` and not been read, left in place; ""
// when none have arrived yet. Nothing when the peer has closed or the socket failed.
// Does not block.
std::optional<std::string> peekArrived(NativeSocket socket, std::size_t max);

// Waits up to `timeout` until some of `sockets` have bytes, a closed peer or an error to
// show; their positions in `sockets`. With no sockets, just waits.
std::vector<std::size_t> waitForArrivals(std::span<const NativeSocket> sockets,
                                         std::chrono::milliseconds timeout);

// Whether a read (or a write) would not block within `timeout`.
bool readableWithin(NativeSocket socket, std::chrono::milliseconds timeout);
bool writableWithin(NativeSocket socket, std::chrono::milliseconds timeout);

// One recv / send; the byte count, 0 for a closed peer (reads), negative on failure.
// Writing to a peer that has gone never raises a signal.
long receiveSome(NativeSocket socket, char* into, std::size_t size);
long sendSome(NativeSocket socket, const char* bytes, std::size_t size);

struct SocketAddress {
  std::string ip;
  int port = 0;
};
// The peer's and this end's address ("" and 0 when the system cannot say).
SocketAddress peerAddress(NativeSocket socket);
SocketAddress localAddress(NativeSocket socket);

// Ends the connection in both directions and releases the socket.
void closeConnection(NativeSocket socket);

// Ends a listening socket: an accept waiting on it returns nothing. Once no accept can be
// waiting on it any more, releaseListening frees what is left of it.
void stopListening(NativeSocket listening);
void releaseListening(NativeSocket listening);

}  // namespace pelira
