#pragma once
// Local time stamps in RFC 3339 form with seconds and a numeric zone offset.

#include <ctime>
#include <string>

namespace pelira {

// "2025-01-02T15:04:05+08:00" for a local time whose zone is offsetSeconds east of UTC;
// "Z" in place of the offset when it is zero.
std::string formatRfc3339(const std::tm& local, long offsetSeconds);

// The given moment in this host's local time zone.
std::string localRfc3339(std::time_t moment);

}  // namespace pelira
