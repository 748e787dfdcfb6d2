#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>

#include "platform/connection_io.hpp"

namespace pelira {
namespace {

SOCKET native(NativeSocket socket) {
  return static_cast<SOCKET>(socket);
}

bool pollOne(NativeSocket socket, SHORT events, std::chrono::milliseconds timeout) {
  WSAPOLLFD fd{native(socket), events, 0};
  return ::WSAPoll(&fd, 1, static_cast<INT>(timeout.count())) > 0;
}

SocketAddress addressOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    return {text, ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    return {text, ntohs(v6.sin6_port)};
  }
  return {};
}

}  // namespace

void widenAcceptQueue(NativeSocket listening, int count) {
  // listen() again on a listening socket only changes its queue's length.
  ::listen(native(listening), count);
}

std::optional<NativeSocket> acceptConnection(NativeSocket listening) {
  for (;;) {
    const SOCKET sock = ::accept(native(listening), nullptr, nullptr);
    if (sock != INVALID_SOCKET) return static_cast<NativeSocket>(sock);
    switch (::WSAGetLastError()) {
      case WSAEINTR:
      case WSAECONNRESET:
      case WSAEWOULDBLOCK:
        continue;
      case WSAEMFILE:
      case WSAENOBUFS:
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> peekArrived(NativeSocket socket, std::size_t max) {
  // Winsock has no per-call non-blocking flag: a zero-time poll says whether recv would
  // return at once.
  WSAPOLLFD fd{native(socket), POLLRDNORM, 0};
  const int polled = ::WSAPoll(&fd, 1, 0);
  if (polled < 0) return std::nullopt;
  if (polled == 0) return std::string();
  std::string bytes(max, '\0');
  const int n = ::recv(native(socket), bytes.data(), static_cast<int>(bytes.size()), MSG_PEEK);
  if (n <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

std::vector<std::size_t> waitForArrivals(std::span<const NativeSocket> sockets,
                                         std::chrono::milliseconds timeout) {
  std::vector<std::size_t> ready;
  if (sockets.empty()) {
    std::this_thread::sleep_for(timeout);
    return ready;
  }
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size());
  for (NativeSocket s : sockets) fds.push_back(WSAPOLLFD{native(s), POLLRDNORM, 0});
  const int n =
      ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(timeout.count()));
  if (n <= 0) return ready;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ready.push_back(i);
  }
  return ready;
}

bool readableWithin(NativeSocket socket, std::chrono::milliseconds timeout) {
  return pollOne(socket, POLLRDNORM, timeout);
}

bool writableWithin(NativeSocket socket, std::chrono::milliseconds timeout) {
  return pollOne(socket, POLLWRNORM, timeout);
}

long receiveSome(NativeSocket socket, char* into, std::size_t size) {
  return ::recv(native(socket), into, static_cast<int>(size), 0);
}

long sendSome(NativeSocket socket, const char* bytes, std::size_t size) {
  return ::send(native(socket), bytes, static_cast<int>(size), 0);
}

SocketAddress peerAddress(NativeSocket socket) {
  sockaddr_storage address{};
  int length = sizeof(address);
  if (::getpeername(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  return addressOf(address);
}

SocketAddress localAddress(NativeSocket socket) {
  sockaddr_storage address{};
  int length = sizeof(address);
  if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  return addressOf(address);
}

void closeConnection(NativeSocket socket) {
  ::shutdown(native(socket), SD_BOTH);
  ::closesocket(native(socket));
}

// Winsock wakes a blocked accept only when the socket is closed.
void stopListening(NativeSocket listening) {
  ::closesocket(native(listening));
}

void releaseListening(NativeSocket) {}

}  // namespace pelira
