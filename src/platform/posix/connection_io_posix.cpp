#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/connection_io.hpp"

namespace pelira {
namespace {

bool pollOne(NativeSocket socket, short events, std::chrono::milliseconds timeout) {
  pollfd fd{socket, events, 0};
  for (;;) {
    const int n = ::poll(&fd, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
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
  ::listen(listening, count);
}

std::optional<NativeSocket> acceptConnection(NativeSocket listening) {
  for (;;) {
    const int sock = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) return sock;
    switch (errno) {
      case EINTR:
      case EAGAIN:
      case ECONNABORTED:
      case EPROTO:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Others may give descriptors back; the connection waits in the backlog meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> peekArrived(NativeSocket socket, std::size_t max) {
  std::string bytes(max, '\0');
  for (;;) {
    const ssize_t n = ::recv(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      bytes.resize(static_cast<std::size_t>(n));
      return bytes;
    }
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::string();
    return std::nullopt;
  }
}

std::vector<std::size_t> waitForArrivals(std::span<const NativeSocket> sockets,
                                         std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (NativeSocket s : sockets) fds.push_back(pollfd{s, POLLIN, 0});
  std::vector<std::size_t> ready;
  const int n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (n <= 0) return ready;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ready.push_back(i);
  }
  return ready;
}

bool readableWithin(NativeSocket socket, std::chrono::milliseconds timeout) {
  return pollOne(socket, POLLIN, timeout);
}

bool writableWithin(NativeSocket socket, std::chrono::milliseconds timeout) {
  return pollOne(socket, POLLOUT, timeout);
}

long receiveSome(NativeSocket socket, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long sendSome(NativeSocket socket, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

SocketAddress peerAddress(NativeSocket socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return addressOf(address);
}

SocketAddress localAddress(NativeSocket socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return addressOf(address);
}

void closeConnection(NativeSocket socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

// Closing alone would not wake an accept blocked on it, shutting it down does; the number
// stays taken until then, so the acceptor never waits on a reused one.
void stopListening(NativeSocket listening) {
  ::shutdown(listening, SHUT_RDWR);
}

void releaseListening(NativeSocket listening) {
  ::close(listening);
}

}  // namespace pelira
