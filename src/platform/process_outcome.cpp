#include "platform/process_runner.hpp"

namespace pelira {

Status ProcessOutcome::status() const {
  if (signal != 0) return failf("signal: {}", signal);
  if (exitCode != 0) return failf("exit status {}", exitCode);
  return {};
}

}  // namespace pelira
