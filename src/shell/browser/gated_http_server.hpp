#pragma once
// An httplib server whose connections get a worker only once their request head has
// arrived (see RequestHeadGate), one request per connection, from a fixed pool with a
// bounded queue. httplib's own accept loop gives every connection a worker at once and
// keeps it for as long as the peer dawdles.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "shell/browser/request_head_gate.hpp"

namespace pelira {

struct ConnectionLimits {
  RequestHeadLimits head;
  std::size_t workers = 32;
  // Connections with a complete head waiting for a worker; more are turned away.
  std::size_t maxQueued = 256;
  // Each read and write of a request being served.
  std::chrono::milliseconds ioTimeout{5000};
  // From a worker taking the connection to the last byte of its request's body; a body
  // still coming then is cut off.
  std::chrono::milliseconds requestDeadline{10000};
};

class GatedHttpServer : public httplib::Server {
 public:
  explicit GatedHttpServer(ConnectionLimits limits) : limits_(limits) {}
  ~GatedHttpServer() override;

  // After bind_to_port / bind_to_any_port: serves on threads of its own and returns.
  void startServing();
  // Stops accepting, drops waiting connections and waits for those being served.
  void stopServing();

 private:
  void acceptLoop();
  void workLoop();
  struct Waiting {
    NativeSocket socket{};
    std::string arrived;
  };
  void queueServed(NativeSocket socket, std::string arrived);
  void serve(NativeSocket socket, std::string arrived);

  const ConnectionLimits limits_;
  std::unique_ptr<RequestHeadGate> gate_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiting> queue_;
  bool stopping_ = false;
};

}  // namespace pelira
