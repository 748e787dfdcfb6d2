#pragma once
// A step clock for tests against vbox-sim: every sleep moves this clock and the
// simulator's own clock ("vbox-sim clock advance") forward together, at once. Boot
// delays, shutdown delays and lock windows then pass as the step sleeps, without real
// waiting, and the test can assert the exact pauses taken.

#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process_runner.hpp"

namespace pelira::testing {

class VBoxSimClock final : public Clock {
 public:
  // `simPath` is the vbox-sim program; it finds its state through VBOXSIM_HOME.
  VBoxSimClock(ProcessRunner& runner, std::string simPath);

  TimePoint now() override;
  // Records the pause and advances both clocks; a refused advance fails the test.
  void sleepFor(Duration d) override;

  std::vector<Duration> sleeps() const;

 private:
  ProcessRunner& runner_;
  std::string simPath_;
  mutable std::mutex mu_;
  TimePoint now_{std::chrono::hours(1000)};
  std::vector<Duration> sleeps_;
};

}  // namespace pelira::testing
