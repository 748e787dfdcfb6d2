#pragma once
// The adapter the status shows. Detecting it is slow on some hosts (a WMI query on
// Windows) while the page asks every few seconds, so an answer is kept for a short while.

#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/network_adapters.hpp"
#include "support/error.hpp"

namespace pelira {

// How long a detected adapter (or the failure to find one) is shown before the host is
// asked again.
inline constexpr std::chrono::seconds kNicDetectionLifetime{30};

class CachedNic {
 public:
  CachedNic(NetworkAdapterSource& adapters, Clock& clock) : adapters_(adapters), clock_(clock) {}

  // GetNic's answer, asked of the host at most once per kNicDetectionLifetime; callers
  // that arrive during a detection share its answer.
  Result<std::string> get();

 private:
  NetworkAdapterSource& adapters_;
  Clock& clock_;
  std::mutex mu_;  // held across a detection
  std::optional<Result<std::string>> last_;
  TimePoint detectedAt_;
};

}  // namespace pelira
