#include "shell/call_workers.hpp"

#include <exception>
#include <thread>

namespace pelira {

CallWorkers::CallWorkers() : count_(std::make_shared<Count>()) {}

Status CallWorkers::submit(std::function<void()> job) {
  {
    std::lock_guard lk(count_->mu);
    ++count_->running;
  }
  auto finished = [count = count_] {
    {
      std::lock_guard lk(count->mu);
      --count->running;
    }
    count->cv.notify_all();
  };
  try {
    // Detached: the count, not a join, tells when it is done; it keeps the count alive.
    std::thread([job = std::move(job), finished] {
      try {
        job();
      } catch (...) {
      }
      finished();
    }).detach();
  } catch (const std::exception& e) {
    finished();
    return failf("start a worker thread: {}", e.what());
  }
  return {};
}

int CallWorkers::inFlight() const {
  std::lock_guard lk(count_->mu);
  return count_->running;
}

void CallWorkers::waitIdle() const {
  std::unique_lock lk(count_->mu);
  count_->cv.wait(lk, [this] { return count_->running == 0; });
}

}  // namespace pelira
