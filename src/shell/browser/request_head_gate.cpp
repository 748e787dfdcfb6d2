#include "shell/browser/request_head_gate.hpp"

#include <algorithm>
#include <optional>

#include "platform/connection_io.hpp"

namespace pelira {
namespace {

// How soon a connection handed over while the others are being waited on is looked at.
constexpr std::chrono::milliseconds kTick{20};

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

RequestHeadGate::Head RequestHeadGate::takeArrived(Held& held) const {
  if (held.arrived.size() >= limits_.maxHeadBytes) return Head::Hopeless;
  const std::size_t old = held.arrived.size();
  held.arrived.resize(limits_.maxHeadBytes);
  const long n = receiveSome(held.socket, held.arrived.data() + old, limits_.maxHeadBytes - old);
  held.arrived.resize(old + static_cast<std::size_t>(std::max(n, 0L)));
  if (n <= 0) return Head::Hopeless;
  if (requestHeadComplete(held.arrived)) return Head::Complete;
  return held.arrived.size() >= limits_.maxHeadBytes ? Head::Hopeless : Head::Pending;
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
      held_.push_back(Held{socket, std::chrono::steady_clock::now(), {}});
    }
  }
  if (evicted) closeConnection(*evicted);
  cv_.notify_all();
  return false;
}

void RequestHeadGate::watch() {
  for (;;) {
    std::vector<NativeSocket> silent;
    std::chrono::steady_clock::time_point firstDeadline;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !held_.empty(); });
      if (stopping_) return;
      firstDeadline = held_.front().since + limits_.deadline;
      for (const auto& held : held_) {
        silent.push_back(held.socket);
        firstDeadline = std::min(firstDeadline, held.since + limits_.deadline);
      }
    }
    // Bytes already taken are not shown again, so this sleeps until something new comes,
    // the first deadline passes, or the next tick looks for connections that joined since.
    const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(
        firstDeadline - std::chrono::steady_clock::now());
    const auto wait = std::clamp(untilDeadline, std::chrono::milliseconds(0), kTick);
    std::vector<std::size_t> ready = waitForArrivals(silent, wait);

    std::vector<std::pair<NativeSocket, std::string>> complete;
    std::vector<NativeSocket> dropped;
    {
      std::lock_guard lk(mu_);
      ++wakeUps_;
      if (stopping_) return;
      std::vector<NativeSocket> readable;
      for (std::size_t at : ready) readable.push_back(silent[at]);
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(held_, [&](Held& held) {
        Head head = Head::Pending;
        if (std::find(readable.begin(), readable.end(), held.socket) != readable.end()) {
          head = takeArrived(held);
        }
        switch (head) {
          case Head::Complete:
            complete.emplace_back(held.socket, std::move(held.arrived));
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
    for (auto& [socket, arrived] : complete) serve_(socket, std::move(arrived));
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

std::size_t RequestHeadGate::wakeUps() const {
  std::lock_guard lk(mu_);
  return wakeUps_;
}

}  // namespace pelira
