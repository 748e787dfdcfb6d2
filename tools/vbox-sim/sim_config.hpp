#pragma once
// The simulator's settings (config.json under VBOXSIM_HOME) and what the environment adds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_host.hpp"
#include "support/error.hpp"

namespace vboxsim {

inline constexpr const char* kDefaultGuestPassword = "KVTundrak1867";
inline constexpr const char* kDefaultAdditionsVersion = "7.0.18r162988";

struct SimConfig {
  std::int64_t bootDelayMs = 2000;          // startvm until the guest accepts commands
  std::int64_t acpiShutdownDelayMs = 3000;  // power button until poweroff; <0: ignored
  std::int64_t lockAfterPoweroffMs = 0;     // session stays locked this long after poweroff
  std::string guestUser = "root";
  std::optional<std::string> guestPassword;  // unset: VBOXSIM_GUEST_PASSWORD or the default
  std::optional<std::string> hostOs;         // "linux" | "windows"; unset: VBOXSIM_HOST_OS
  std::string guestAdditionsVersion = kDefaultAdditionsVersion;
  std::optional<std::vector<std::string>> hostInterfaces;  // unset: this machine's cards
  bool strictBridgedAdapters = false;  // startvm fails on an unknown bridged adapter
  std::int64_t clockOffsetMs = 0;      // added to the wall clock ("clock advance")
};

// What the process was started with.
struct Environment {
  std::filesystem::path home;  // VBOXSIM_HOME
  std::filesystem::path cwd;
  std::optional<std::string> hostOs;         // VBOXSIM_HOST_OS
  std::optional<std::string> guestPassword;  // VBOXSIM_GUEST_PASSWORD
  // The language of a Linux host's VBoxManage: LC_ALL, LC_MESSAGES, LANG.
  std::optional<std::string> lcAll;
  std::optional<std::string> lcMessages;
  std::optional<std::string> lang;
  // A Windows host's: the user's locale ("zh_CN"), VBOXSIM_USER_LOCALE; its environment
  // plays no part there.
  std::optional<std::string> userLocale;
  // A Windows host's ANSI code page ("936"), VBOXSIM_ANSI_CODEPAGE.
  std::optional<std::string> ansiCodePage;
  // Where a Windows host's drives live, VBOXSIM_DRIVES: "c=/wine/drive_c;z=/".
  std::optional<std::string> drives;
};

// Reads the variables; fails when VBOXSIM_HOME is unset or empty.
pelira::Result<Environment> readEnvironment();

bool simulatesWindows(const SimConfig& config, const Environment& env);
// How the simulated host shows itself (sim_host.hpp), from the config and the environment.
HostStyle hostStyle(const SimConfig& config, const Environment& env);
std::string effectiveGuestPassword(const SimConfig& config, const Environment& env);
// Names that bridged adapters may use: configured, or this machine's network cards; nothing
// (not known) for a simulated Windows host without configured names.
std::optional<std::vector<std::string>> knownHostInterfaces(const SimConfig& config, bool windows);

nlohmann::json configToJson(const SimConfig& config);
pelira::Result<SimConfig> configFromJson(const nlohmann::json& json);

// Sets one key from its text form ("bootDelayMs" "0"); fails on unknown keys or values.
pelira::Status setConfigValue(SimConfig& config, const std::string& key, const std::string& value);
// Returns a key to its default.
pelira::Status unsetConfigValue(SimConfig& config, const std::string& key);

}  // namespace vboxsim
