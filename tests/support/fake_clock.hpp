#pragma once
// A clock whose sleeps advance its own time instantly and are recorded.

#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace pelira::testing {

class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void sleepFor(Duration d) override {
    std::lock_guard lk(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // Moves time forward without recording a sleep (time spent inside a call).
  void advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_{std::chrono::hours(1000)};
  std::vector<Duration> sleeps_;
};

}  // namespace pelira::testing
