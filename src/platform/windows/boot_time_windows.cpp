#include <windows.h>

#include "platform/boot_time.hpp"

namespace pelira {

Result<std::chrono::system_clock::time_point> hostBootTime() {
  return std::chrono::system_clock::now() - std::chrono::milliseconds(::GetTickCount64());
}

}  // namespace pelira
