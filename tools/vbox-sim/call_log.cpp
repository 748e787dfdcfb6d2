#include "call_log.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vboxsim {

namespace {

bool isSecretOption(const std::string& name) {
  return name == "--password" || name == "--settingspw";
}

}  // namespace

std::vector<std::string> maskSecrets(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool maskNext = false;
  bool afterDashDash = false;
  for (const auto& arg : args) {
    if (maskNext) {
      out.push_back("***");
      maskNext = false;
      continue;
    }
    if (!afterDashDash && arg == "--") afterDashDash = true;
    if (!afterDashDash) {
      auto sep = arg.find_first_of("=:");
      if (sep != std::string::npos && isSecretOption(arg.substr(0, sep))) {
        out.push_back(arg.substr(0, sep + 1) + "***");
        continue;
      }
      if (isSecretOption(arg)) maskNext = true;
    }
    out.push_back(arg);
  }
  return out;
}

pelira::Status logCall(const SimFiles& files, const std::vector<std::string>& args,
                       std::int64_t nowMs) {
  nlohmann::json entry{
      {"time", nowMs}, {"pid", static_cast<long>(::getpid())}, {"args", maskSecrets(args)}};
  return appendLine(files.calls(), entry.dump());
}

}  // namespace vboxsim
