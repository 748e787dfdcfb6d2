#include <sys/sysinfo.h>

#include <cerrno>

#include "platform/boot_time.hpp"
#include "support/text.hpp"

namespace pelira {

Result<std::chrono::system_clock::time_point> hostBootTime() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return failf("sysinfo: {}", systemErrorText(errno));
  return std::chrono::system_clock::now() - std::chrono::seconds(info.uptime);
}

}  // namespace pelira
