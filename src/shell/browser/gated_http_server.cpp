#include "shell/browser/gated_http_server.hpp"

#include <algorithm>

#include "platform/connection_io.hpp"

namespace pelira {
namespace {

// httplib's view of one accepted connection: first the bytes the gate already took, then
// the socket. The request (head and body) must be in by its deadline, however steadily a
// slow sender trickles; answers, such as the long event stream, have none.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(NativeSocket socket, std::string arrived, std::chrono::milliseconds timeout,
                   std::chrono::steady_clock::time_point requestDeadline)
      : socket_(socket),
        arrived_(std::move(arrived)),
        timeout_(timeout),
        requestDeadline_(requestDeadline) {}

  bool is_readable() const override {
    if (taken_ < arrived_.size()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        requestDeadline_ - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    return readableWithin(socket_, std::min(timeout_, left));
  }
  bool is_writable() const override { return writableWithin(socket_, timeout_); }
  ssize_t read(char* ptr, size_t size) override {
    if (taken_ < arrived_.size()) {
      const std::size_t n = std::min(size, arrived_.size() - taken_);
      std::copy_n(arrived_.data() + taken_, n, ptr);
      taken_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    return static_cast<ssize_t>(receiveSome(socket_, ptr, size));
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(sendSome(socket_, ptr, size));
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    auto address = peerAddress(socket_);
    ip = address.ip;
    port = address.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    auto address = localAddress(socket_);
    ip = address.ip;
    port = address.port;
  }
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  NativeSocket socket_;
  std::string arrived_;
  std::size_t taken_ = 0;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point requestDeadline_;
};

// httplib listens with a queue of 5: a page's burst of requests, or a few loiterers, could
// fill it while the acceptor waits for a core, and the system then turns connections back
// for a second or more.
constexpr int kAcceptQueue = 128;

}  // namespace

GatedHttpServer::~GatedHttpServer() {
  stopServing();
}

void GatedHttpServer::startServing() {
  widenAcceptQueue(static_cast<NativeSocket>(svr_sock_.load()), kAcceptQueue);
  gate_ = std::make_unique<RequestHeadGate>(limits_.head,
                                            [this](NativeSocket socket, std::string arrived) {
                                              queueServed(socket, std::move(arrived));
                                            });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { workLoop(); });
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void GatedHttpServer::acceptLoop() {
  const auto listening = static_cast<NativeSocket>(svr_sock_.load());
  while (auto socket = acceptConnection(listening)) {
    if (gate_->admitOrHold(*socket)) queueServed(*socket, {});
  }
}

void GatedHttpServer::queueServed(NativeSocket socket, std::string arrived) {
  {
    std::lock_guard lk(mu_);
    if (!stopping_ && queue_.size() < limits_.maxQueued) {
      queue_.push_back(Waiting{socket, std::move(arrived)});
      cv_.notify_one();
      return;
    }
  }
  closeConnection(socket);
}

void GatedHttpServer::workLoop() {
  for (;;) {
    Waiting next;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        for (const Waiting& waiting : queue_) closeConnection(waiting.socket);
        queue_.clear();
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    serve(next.socket, std::move(next.arrived));
  }
}

void GatedHttpServer::serve(NativeSocket socket, std::string arrived) {
  try {
    ConnectionStream stream(socket, std::move(arrived), limits_.ioTimeout,
                            std::chrono::steady_clock::now() + limits_.requestDeadline);
    bool closed = false;
    // One request per connection: a kept-alive connection would hold its worker while
    // the peer thinks about a next request.
    process_request(stream, true, closed, nullptr);
  } catch (...) {
    // The request's own handlers answer for their failures; nothing to tell here.
  }
  closeConnection(socket);
}

void GatedHttpServer::stopServing() {
  const auto listening = svr_sock_.exchange(INVALID_SOCKET);
  if (listening != INVALID_SOCKET) stopListening(static_cast<NativeSocket>(listening));
  if (acceptor_.joinable()) acceptor_.join();
  if (listening != INVALID_SOCKET) releaseListening(static_cast<NativeSocket>(listening));
  if (gate_) gate_->stop();
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace pelira
