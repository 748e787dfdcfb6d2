#pragma once
// Time as the steps see it. Injected so tests can run long waits instantly.

#include <chrono>

namespace pelira {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleepFor(Duration d) = 0;
};

// The real monotonic clock and real sleeps.
class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(Duration d) override;
};

}  // namespace pelira
