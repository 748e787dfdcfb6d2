#pragma once
// Starts the sandbox's processes for a plan and collects what they report.

#include <string>

#include "guest_sandbox_plan.hpp"
#include "support/error.hpp"

namespace vboxsim::sandbox {

struct PlanOutcome {
  std::string output;         // the command's standard output and error, in order
  bool timedOut = false;      // the plan's limit passed; everything was killed
  int commandWaitStatus = 0;  // as waitpid() gave it, when not timed out
};

// Runs the plan and returns once every process of the sandbox is gone. Fails with the
// failing setup step ("mount overlay on /etc: operation not permitted").
pelira::Result<PlanOutcome> executePlan(SandboxPlan& plan);

}  // namespace vboxsim::sandbox
