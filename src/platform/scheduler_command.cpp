#include "platform/scheduler_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/text.hpp"

namespace pelira {

Result<ProcessOutcome> runSchedulerCommand(ProcessRunner& runner, const std::string& program,
                                           const std::vector<std::string>& args) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  request.out.target = OutputTarget::Capture;
  request.mergeErrIntoOut = true;
  return runner.run(request);
}

Status runSchedulerCommandOk(ProcessRunner& runner, const std::string& program,
                             const std::vector<std::string>& args) {
  auto outcome = runSchedulerCommand(runner, program, args);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto ok = outcome->status(); !ok) {
    return failf("{} {}: {} ({})", program, fmt::join(args, " "), ok.error().message(),
                 trimSpace(outcome->out));
  }
  return {};
}

}  // namespace pelira
