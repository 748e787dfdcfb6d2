#pragma once
// The whole-request time limit of a WinHTTP transfer.

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace pelira {

// The whole-request time limit. Each blocking call also gets the time that is left as
// its own timeout, and a watchdog closes the current request when the limit passes, so
// neither a slow trickle nor a silent peer outlasts it.
class WinHttpDeadline {
 public:
  explicit WinHttpDeadline(long seconds) : seconds_(seconds) {
    if (seconds <= 0) return;
    end_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    watchdog_ = std::thread([this] { runWatchdog(); });
  }
  ~WinHttpDeadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  WinHttpDeadline(const WinHttpDeadline&) = delete;
  WinHttpDeadline& operator=(const WinHttpDeadline&) = delete;

  long seconds() const { return seconds_; }

  // The request the watchdog closes on expiry.
  void watch(HINTERNET request) {
    std::lock_guard lock(mu_);
    current_ = request;
  }
  // Takes the request back; false when the watchdog has closed it already.
  bool release() {
    std::lock_guard lock(mu_);
    const bool open = current_ != nullptr;
    current_ = nullptr;
    return open;
  }

  bool expired() const {
    std::lock_guard lock(mu_);
    return expired_ || (end_ && std::chrono::steady_clock::now() >= *end_);
  }

  // Milliseconds left for the next blocking call (at least 1); 0 without a limit,
  // which WinHTTP reads as "no timeout".
  int remainingMs() const {
    if (!end_) return 0;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  }

 private:
  void runWatchdog() {
    std::unique_lock lock(mu_);
    if (cv_.wait_until(lock, *end_, [this] { return done_; })) return;
    expired_ = true;
    // Cancels a call blocked on the request; its owner sees the failure and the flag.
    if (current_ != nullptr) WinHttpCloseHandle(current_);
    current_ = nullptr;
  }

  long seconds_;
  std::optional<std::chrono::steady_clock::time_point> end_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  HINTERNET current_ = nullptr;
  std::thread watchdog_;
};

}  // namespace pelira
