#include "vbox_sim_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace pelira::testing {

VBoxSimClock::VBoxSimClock(ProcessRunner& runner, std::string simPath)
    : runner_(runner), simPath_(std::move(simPath)) {}

TimePoint VBoxSimClock::now() {
  std::lock_guard lk(mu_);
  return now_;
}

void VBoxSimClock::sleepFor(Duration d) {
  {
    std::lock_guard lk(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  ProcessRequest request;
  request.program = simPath_;
  request.args = {"clock", "advance",
                  fmt::format("{:.3f}", std::chrono::duration<double>(d).count())};
  request.err.target = OutputTarget::Capture;
  auto outcome = runner_.run(request);
  if (!outcome) {
    ADD_FAILURE() << "vbox-sim clock advance: " << outcome.error().message();
  } else if (outcome->exitCode != 0) {
    ADD_FAILURE() << "vbox-sim clock advance: " << outcome->err;
  }
}

std::vector<Duration> VBoxSimClock::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

}  // namespace pelira::testing
