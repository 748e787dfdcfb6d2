#pragma once
// The sandbox's own processes. The supervisor (first child) enters new namespaces, starts
// the guest's init (pid 1 of a new pid namespace), enforces the time limit and reports.
// The init does the plan's setup steps, starts the command and, when it ends, exits, which
// makes the kernel kill whatever the command left behind.

#include <sys/types.h>

#include <cstdint>

#include "guest_sandbox_plan.hpp"

namespace vboxsim::sandbox {

// Fixed-size records on the report pipe; each is written whole in one write, which a
// pipe keeps intact (smaller than PIPE_BUF).
struct ChildReport {
  enum Kind : int32_t { kFailure = 1, kCommandEnded = 2, kSupervisorEnded = 3 };
  // Stages before the plan's steps, used as `step` in failures.
  enum Stage : int32_t {
    kUnshare = -1,
    kIdentity = -2,
    kFork = -3,
    kExec = -4,
    kEnter = -5,
    kDropRoot = -6
  };
  int32_t kind = 0;
  int32_t step = 0;        // index into plan.steps, or a Stage
  int32_t error = 0;       // errno, 0 when detail says it all
  int32_t waitStatus = 0;  // kCommandEnded: the command's; kSupervisorEnded: the init's
  int32_t timedOut = 0;    // kCommandEnded: the limit passed; the guest is being killed
  char detail[1024] = {};  // e.g. what a failing tool printed
};

struct ChildPipes {
  int outputWrite = -1;  // becomes the command's standard output and error
  int reportWrite = -1;
};

// Body of the first child after fork(); never returns. `parent` guards against having
// lost the parent before the death signal was armed.
[[noreturn]] void runSupervisor(const SandboxPlan& plan, ChildPipes pipes, pid_t parent);

}  // namespace vboxsim::sandbox
