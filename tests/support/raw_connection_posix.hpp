#pragma once
// A plain TCP connection to a loopback server, for tests that speak to it byte by byte:
// half a request, a stalled body, a frame that claims more than it sends.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pelira::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
  // Everything the server sent until it closed the connection; the guard is only against
  // a hang.
  std::optional<std::string> readUntilClosed(
      std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    std::string all;
    char buf[4096];
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(guard.count())) <= 0) return std::nullopt;
      const ssize_t n = ::read(fd_, buf, sizeof(buf));
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool stillOpen() {
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace pelira::testing
