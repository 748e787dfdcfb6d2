#include "app/diagnostics_bundle.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/secret_mask.hpp"
#include "app/zip_writer.hpp"
#include "platform/guarded_text_file.hpp"
#include "platform/host_defaults.hpp"
#include "platform/host_path.hpp"
#include "platform/network_adapters.hpp"
#include "platform/process_runner.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 64u << 20;

// A whole file of the working folder, read without following a planted link.
Result<std::string> readWhole(const std::string& path) {
  auto bytes = readGuardedFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return failf("open {}: no such file", path);
  if ((*bytes)->size() > kMaxFileBytes)
    return failf("{} is larger than {} bytes", path, kMaxFileBytes);
  return std::move(**bytes);
}

// What a VBoxManage call printed (as UTF-8, in English where it translates), or why it
// printed nothing.
std::string vboxManageText(const DiagnosticsSources& sources, std::vector<std::string> args) {
  const VBoxManage tool(sources.host.runner, sources.settings.VBoxManagePath);
  VBoxResult ran = tool.run(args, Output::all());
  if (ran.ok()) return ran.text;
  const std::string& why = ran.error().message();
  if (!why.starts_with("exit status ") && !why.starts_with("signal: ")) {
    return fmt::format("could not run {}: {}\n", tool.path(), why);
  }
  return fmt::format("{}\n({})\n", ran.text, why);
}

// JSON for the bundle: a byte that is not UTF-8 is replaced, never thrown on.
std::string jsonText(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

template <class T>
nlohmann::json valueOrError(const Result<T>& result) {
  if (result) return *result;
  return nlohmann::json{{"error", result.error().message()}};
}

nlohmann::json hostFacts(const DiagnosticsSources& sources) {
  SystemInfo& system = sources.host.system;
  nlohmann::json facts{
      {"os", std::string(hostOsName())},
      {"logicalProcessors", system.logicalProcessors()},
      {"availableMemoryBytes", valueOrError(system.availableMemoryBytes())},
      {"elevated", valueOrError(system.processElevated())},
      {"vboxManagePath", sources.settings.VBoxManagePath},
      {"vmName", sources.settings.VmName},
      {"workDir", sources.workDir},
      {"freeBytes", {{sources.workDir, valueOrError(system.freeBytes(sources.workDir))}}},
  };
  auto adapters = sources.host.adapters.queryAdapters();
  if (adapters) {
    facts["adapters"] = {{"wired", adapters->wired}, {"wireless", adapters->wireless}};
  } else {
    facts["adapters"] = {{"error", adapters.error().message()}};
  }
  facts["virtualBoxVersion"] = trimSpace(vboxManageText(sources, {"--version"}));
  return facts;
}

}  // namespace

std::string diagnosticsFileName(std::time_t now) {
  return fmt::format("pelira-diagnostics-{:%Y%m%d-%H%M%S}.zip", fmt::localtime(now));
}

Status writeDiagnosticsBundle(const DiagnosticsSources& sources, const std::string& zipPath) {
  std::vector<std::string> secrets = sources.secrets;
  secrets.push_back(sources.settings.VmPassword);
  const auto masked = [&](std::string_view text) { return maskSecrets(text, secrets); };

  std::vector<ZipEntry> entries;
  std::string missing;
  // The run log and its rotated copies: install.log, install.log.1, …
  std::error_code ec;
  std::vector<std::string> logs;
  for (const auto& item : fs::directory_iterator(fsPath(sources.workDir), ec)) {
    const std::string name = pathUtf8(item.path().filename());
    if (name == "install.log" || name.starts_with("install.log.")) logs.push_back(name);
  }
  if (ec) missing += fmt::format("logs: {}: {}\n", sources.workDir, systemErrorText(ec));
  std::sort(logs.begin(), logs.end());
  for (const std::string& name : logs) {
    auto bytes = readWhole(hostpath::join(sources.workDir, name));
    if (bytes) {
      entries.push_back({"logs/" + name, masked(*bytes)});
    } else {
      missing += fmt::format("logs/{}: {}\n", name, bytes.error().message());
    }
  }
  const std::string record = hostpath::join(sources.workDir, "config.json");
  if (auto bytes = readWhole(record)) {
    entries.push_back({"config.json", masked(*bytes)});
  } else {
    missing += fmt::format("config.json: {}\n", bytes.error().message());
  }
  const std::string& vm = sources.settings.VmName;
  entries.push_back({"vbox/showvminfo.txt",
                     masked(vboxManageText(sources, {"showvminfo", vm, "--machinereadable"}))});
  entries.push_back({"vbox/list-hdds.txt", masked(vboxManageText(sources, {"list", "hdds"}))});
  entries.push_back({"host.json", masked(jsonText(hostFacts(sources)))});
  entries.push_back({"preflight.json", masked(jsonText(sources.findings))});
  if (!missing.empty()) entries.push_back({"missing.txt", missing});

  auto zip = makeZip(entries);
  if (!zip) return std::unexpected(zip.error());
  if (auto written = writeGuardedFile(zipPath, *zip); !written) {
    return failf("write diagnostics {}: {}", zipPath, written.error().message());
  }
  return {};
}

}  // namespace pelira
