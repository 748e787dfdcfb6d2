#pragma once
// Durations as messages print them: "10m0s", "1h30m0s", "1.5s", "500ms".

#include <chrono>
#include <string>

namespace pelira {

// Compact hours-minutes-seconds text without blanks; units below a second use
// ms, µs or ns; zero is "0s". Negative durations get a leading "-".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace pelira
