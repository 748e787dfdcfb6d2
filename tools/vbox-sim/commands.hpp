#pragma once
// The VBoxManage subcommands the simulator answers, and what they share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim_config.hpp"
#include "sim_host.hpp"
#include "sim_output.hpp"
#include "state_store.hpp"
#include "texts.hpp"

namespace vboxsim {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitSyntax = 2;

// One call of one subcommand, with the state held exclusively.
struct CommandContext {
  const Environment& env;
  HostStyle host;
  Session& session;
  Output& io;
  std::int64_t now = 0;
  std::string command;            // "modifyvm"
  std::vector<std::string> args;  // after the subcommand

  SimState& state() { return session.state; }
  const SimConfig& config() const { return session.config; }
  SimPath resolve(std::string_view arg) const { return resolvePath(host, env.home, arg, env.cwd); }
};

// Each returns the exit code; output goes to ctx.io.
int runList(CommandContext& ctx);
int runShowVmInfo(CommandContext& ctx);
int runImport(CommandContext& ctx);
int runCreateMedium(CommandContext& ctx);
int runCloseMedium(CommandContext& ctx);
int runStorageAttach(CommandContext& ctx);
int runUnregisterVm(CommandContext& ctx);
int runModifyVm(CommandContext& ctx);
int runStartVm(CommandContext& ctx);
int runControlVm(CommandContext& ctx);
int runGuestProperty(CommandContext& ctx);
int runGuestControl(CommandContext& ctx);

// ---- shared by the subcommands -------------------------------------------------------

// "Could not find a registered machine named 'x'" (or "with UUID {x}"); returns 1.
int failMachineNotFound(CommandContext& ctx, std::string_view nameOrUuid);
// The subcommand's own text for a machine held by another session; returns 1.
int failSessionLocked(CommandContext& ctx, std::string_view machineName);
// The registered medium with this UUID or location; an unregistered image file at that
// path is opened, and so registered, first. Null when there is neither.
Medium* openMedium(CommandContext& ctx, std::string_view uuidOrPath);

// "Could not find file for the medium '<path>' (VERR_FILE_NOT_FOUND)"; returns 1.
int failMediumNotFound(CommandContext& ctx, const SimPath& path);

// Logo, message and the subcommand's usage on standard error; returns 2.
int failSyntax(CommandContext& ctx, std::string_view message);
// Brief usage of a subcommand.
std::string usageOf(std::string_view command);

// "Waiting for guest process failed: <reason>" with the session's Details; returns 1.
int failGuestSession(CommandContext& ctx, std::string_view reason);
inline constexpr std::string_view kGuestNotReady = "The guest execution service is not ready (yet)";
inline constexpr std::string_view kGuestLoginRefused =
    "The specified user was not able to logon on guest";

// Writes the machine's settings file; a failure is reported as VirtualBox would.
void persistMachine(CommandContext& ctx, const Machine& machine);

}  // namespace vboxsim
