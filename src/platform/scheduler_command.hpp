#pragma once
// The host scheduler's command-line tool (systemctl, schtasks), run with its output
// captured so a refusal can say what the tool said.

#include <string>
#include <vector>

#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Runs `program` with `args`, standard error merged into the captured output.
Result<ProcessOutcome> runSchedulerCommand(ProcessRunner& runner, const std::string& program,
                                           const std::vector<std::string>& args);

// The same, wanting exit code 0; otherwise fails with
// "<program> <args>: exit status N (<what it printed>)".
Status runSchedulerCommandOk(ProcessRunner& runner, const std::string& program,
                             const std::vector<std::string>& args);

}  // namespace pelira
