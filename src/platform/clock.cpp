#include "platform/clock.hpp"

#include <thread>

namespace pelira {

void SystemClock::sleepFor(Duration d) {
  std::this_thread::sleep_for(d);
}

}  // namespace pelira
