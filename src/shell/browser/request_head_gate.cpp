#include "shell/browser/request_head_gate.hpp"

#include <algorithm>
#include <optional>

#include "platform/connection_io.hpp"

namespace pelira {
namespace {

// How often waiting heads are looked at again; new connections are picked up within it.
constexpr std::chrono::milliseconds kTick{10};

}  // namespace

bool requestHeadComplete(std::string_view arrived) {
  return arrived.find("\r\n\r\n") != std::string_view::npos ||
         arrived.find("\n\n") != std::string_view::npos;
}

RequestHeadGate::RequestHeadGate(RequestHeadLimits limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)), thread_([this] { watch(); }) {}

RequestHeadGate::~RequestHeadGate() {
  stop();
}

RequestHeadGate::Head RequestHeadGate::inspect(NativeSocket socket) const {
  std::optional<std::string> arrived = peekArrived(socket, limits_.maxHeadBytes);
  if (!arrived) return Head::Hopeless;
  if (requestHeadComplete(*arrived)) return Head::Complete;
  return arrived->size() >= limits_.maxHeadBytes ? Head::Hopeless : Head::Pending;
}

bool RequestHeadGate::admitOrHold(NativeSocket socket) {
  const Head head = inspect(socket);
  if (head == Head::Complete) return true;
  std::optional<NativeSocket> evicted;
  {
    std::lock_guard lk(mu_);
    if (stopping_ || head == Head::Hopeless) {
      evicted = socket;
    } else {
      if (held_.size() >= limits_.maxWaiting) {
        evicted = held_.front().socket;
        held_.erase(held_.begin());
      }
      held_.push_back(Held{socket, std::chrono::steady_clock::now()});
    }
  }
  if (evicted) closeConnection(*evicted);
  cv_.notify_all();
  return false;
}

void RequestHeadGate::watch() {
  for (;;) {
    std::vector<NativeSocket> silent;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !held_.empty(); });
      if (stopping_) return;
      for (const auto& held : held_) silent.push_back(held.socket);
    }
    // Wakes early when one of them has something to show; partial heads are looked at
    // again on the next tick.
    (void)waitForArrivals(silent, kTick);

    std::vector<NativeSocket> complete;
    std::vector<NativeSocket> dropped;
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(held_, [&](const Held& held) {
        switch (inspect(held.socket)) {
          case Head::Complete:
            complete.push_back(held.socket);
            return true;
          case Head::Hopeless:
            dropped.push_back(held.socket);
            return true;
          case Head::Pending:
            break;
        }
        if (now - held.since < limits_.deadline) return false;
        dropped.push_back(held.socket);
        return true;
      });
    }
    for (NativeSocket socket : dropped) closeConnection(socket);
    for (NativeSocket socket : complete) serve_(socket);
  }
}

void RequestHeadGate::stop() {
  std::vector<Held> held;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    held.swap(held_);
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const auto& h : held) closeConnection(h.socket);
}

std::size_t RequestHeadGate::waiting() const {
  std::lock_guard lk(mu_);
  return held_.size();
}

}  // namespace pelira
