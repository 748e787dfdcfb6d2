#pragma once
// vbox-sim as tests drive it from outside: where it and its test appliance are built, and
// its command line run directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_runner.hpp"
#include "support/vbox_sim_records.hpp"

namespace pelira::testing {

inline const std::string kSim = PELIRA_BINARY_DIR "/tools/vbox-sim/vbox-sim";
inline const std::string kTestOva = PELIRA_BINARY_DIR "/tools/vbox-sim/zrvm1-test.ova";

struct SimOutcome {
  int exitCode = -1;
  std::string out;
  std::string err;  // the runner's reason when the program did not start
};

// Runs the simulator (its own commands or VBoxManage ones) with its output captured. It
// finds its state through VBOXSIM_HOME. Inline: only the tests know the build paths.
inline SimOutcome runSim(ProcessRunner& runner, const Args& args) {
  ProcessRequest request;
  request.program = kSim;
  request.args = args;
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  // In English whatever this machine speaks, as the product asks VBoxManage for it.
  request.extraEnv = {"LC_ALL=C.UTF-8"};
  auto outcome = runner.run(request);
  if (!outcome) return {-1, "", outcome.error().message()};
  return {outcome->exitCode, outcome->out, outcome->err};
}
// The same; the test fails unless it exits 0. Its standard output.
inline std::string simOutput(ProcessRunner& runner, const Args& args) {
  auto outcome = runSim(runner, args);
  EXPECT_EQ(outcome.exitCode, 0) << "vbox-sim " << args[0] << ": " << outcome.err;
  return outcome.out;
}

}  // namespace pelira::testing
