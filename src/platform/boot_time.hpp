#pragma once
// When the host last started, for advice that a restart settles.

#include <chrono>

#include "support/error.hpp"

namespace pelira {

// The wall-clock moment the operating system started (to within a second or so).
Result<std::chrono::system_clock::time_point> hostBootTime();

}  // namespace pelira
