#include "app/rfc3339_time.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace pelira {

std::string formatRfc3339(const std::tm& local, long offsetSeconds) {
  std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", local);
  if (offsetSeconds == 0) return text + "Z";
  const long minutes = std::labs(offsetSeconds) / 60;
  return text +
         fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string localRfc3339(std::time_t moment) {
  // fmt::localtime is the thread-safe form of std::localtime.
  const std::tm local = fmt::localtime(moment);
  // The zone's offset is how far the local wall time, read as if it were UTC, lies from
  // the moment itself (portable, unlike tm_gmtoff).
  using namespace std::chrono;
  const sys_days day{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  const sys_seconds wall =
      day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
  const long offset =
      static_cast<long>(wall.time_since_epoch().count() - static_cast<long long>(moment));
  return formatRfc3339(local, offset);
}

}  // namespace pelira
