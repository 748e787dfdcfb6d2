#pragma once
// Keeps connections away from the server's workers until their request head has fully
// arrived. A worker serves one connection at a time, so a few clients that connect and
// then send nothing (or a byte now and then) would otherwise hold every worker and leave
// the page's own calls waiting. Here one thread watches all such connections: a head that
// is complete goes on to a worker, one that is not complete by the deadline is dropped,
// and when too many wait the oldest is dropped first. The thread takes in what has
// arrived, so it sleeps until new bytes come: a partial head costs no CPU while it waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/listening_socket.hpp"

namespace pelira {

struct RequestHeadLimits {
  // From the connection being handed over to the last byte of its head.
  std::chrono::milliseconds deadline{5000};
  // Connections waiting for their head at once; the oldest goes when another comes.
  std::size_t maxWaiting = 64;
  // A head longer than this is not one of the page's.
  std::size_t maxHeadBytes = 16 * 1024;
};

// Whether `arrived` holds a whole request head (up to its blank line).
bool requestHeadComplete(std::string_view arrived);

class RequestHeadGate {
 public:
  // The connection, and the bytes of it that the gate has already read (the whole head,
  // perhaps more); the rest is still to be read from the connection.
  using Serve = std::function<void(NativeSocket, std::string)>;

  // serve is called on the gate's thread with each connection whose head is complete; it
  // owns the connection from then on.
  RequestHeadGate(RequestHeadLimits limits, Serve serve);
  ~RequestHeadGate();
  RequestHeadGate(const RequestHeadGate&) = delete;
  RequestHeadGate& operator=(const RequestHeadGate&) = delete;

  // Whether the head of `socket` has already arrived in full (serve it now; nothing of it
  // has been read). When it has not, the gate takes the connection and serves or drops it
  // later; false.
  bool admitOrHold(NativeSocket socket);
  // Drops every connection still waiting and ends the thread; later ones are dropped.
  void stop();
  // Connections waiting right now.
  std::size_t waiting() const;
  // How often the watching thread has woken up so far.
  std::size_t wakeUps() const;

 private:
  struct Held {
    NativeSocket socket;
    std::chrono::steady_clock::time_point since;
    std::string arrived;
  };
  enum class Head { Complete, Pending, Hopeless };
  Head inspect(NativeSocket socket) const;
  // Reads what has arrived on a held connection into its buffer; what that makes of it.
  Head takeArrived(Held& held) const;
  void watch();

  const RequestHeadLimits limits_;
  const Serve serve_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Held> held_;
  bool stopping_ = false;
  std::size_t wakeUps_ = 0;
  std::thread thread_;
};

}  // namespace pelira
