#include "platform/registry_query.hpp"

#include <string>

#include "platform/host_defaults.hpp"

#include "support/text.hpp"

namespace pelira {

Result<bool> registryDwordIsOne(ProcessRunner& runner, std::string_view key,
                                std::string_view name) {
  ProcessRequest request;
  request.program = systemToolPath("reg");
  request.args = {"query", std::string(key), "/v", std::string(name)};
  request.out = {OutputTarget::Capture, nullptr};
  request.mergeErrIntoOut = true;
  auto outcome = runner.run(request);
  if (!outcome) return std::unexpected(outcome.error());
  // reg ends with 1 when the key or the value does not exist.
  if (outcome->signal == 0 && outcome->exitCode == 1) return false;
  if (auto status = outcome->status(); !status) {
    const std::string_view output = trimAsciiSpace(outcome->out);
    if (output.empty()) return std::unexpected(status.error());
    return failf("{} ({})", status.error().message(), output);
  }
  return regQueryShowsOne(outcome->out);
}

bool regQueryShowsOne(std::string_view output) {
  const std::string lower = toLowerAscii(output);
  return lower.find("0x1") != std::string::npos || lower.find("0x00000001") != std::string::npos;
}

}  // namespace pelira
