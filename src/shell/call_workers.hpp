#pragma once
// Page calls served off the user-interface thread, one thread per call, so a run that
// blocks for minutes leaves status polls and events flowing.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "support/error.hpp"

namespace pelira {

class CallWorkers {
 public:
  CallWorkers();
  // Starts job on a thread of its own and returns. Fails when no thread can be started;
  // the caller then answers the call itself. What the job throws is swallowed: a job
  // answers its own caller.
  Status submit(std::function<void()> job);
  // Jobs started and not yet returned.
  int inFlight() const;
  // Blocks until no job is running.
  void waitIdle() const;

 private:
  struct Count {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<Count> count_;
};

}  // namespace pelira
