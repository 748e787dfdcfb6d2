// One VBoxManage call: log it, settle the machines, fire a fault or run the subcommand.
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "call_log.hpp"
#include "commands.hpp"
#include "fault_texts.hpp"
#include "machine_timeline.hpp"
#include "vbox_sim.hpp"

namespace vboxsim {

namespace {

using Handler = int (*)(CommandContext&);

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table{
      {"list", runList},
      {"showvminfo", runShowVmInfo},
      {"import", runImport},
      {"createmedium", runCreateMedium},
      {"closemedium", runCloseMedium},
      {"storageattach", runStorageAttach},
      {"unregistervm", runUnregisterVm},
      {"modifyvm", runModifyVm},
      {"startvm", runStartVm},
      {"controlvm", runControlVm},
      {"guestproperty", runGuestProperty},
      {"guestcontrol", runGuestControl},
  };
  return table;
}

std::string overview() {
  std::string out = logo() + "Usage:\n\n";
  for (const char* c :
       {"list", "showvminfo", "import", "createmedium", "closemedium", "storageattach",
        "unregistervm", "modifyvm", "startvm", "controlvm", "guestproperty", "guestcontrol"}) {
    out += usageOf(c);
  }
  return out;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

void settleAll(Session& session, std::int64_t now) {
  for (auto& m : session.state.machines) settleMachine(m, now, session.config);
}

}  // namespace

CallResult runVBoxSim(const std::vector<std::string>& rawArgs, const Environment& env) {
  if (isAdminCommand(rawArgs)) return runAdmin(rawArgs, env);
  auto internalError = [](const pelira::Error& e) {
    return CallResult{kExitFailure, "", "vbox-sim: " + e.message() + "\n"};
  };

  SimFiles files{env.home};
  std::optional<Session> session;
  if (auto opened = Session::open(files); opened) {
    session.emplace(std::move(*opened));
  } else {
    return internalError(opened.error());
  }
  const HostStyle host = hostStyle(session->config, env);
  Output io(host);
  std::int64_t now = simNowMs(session->config);
  if (auto logged = logCall(files, rawArgs, now); !logged) return internalError(logged.error());

  // Global options before the subcommand.
  std::vector<std::string> args = rawArgs;
  while (!args.empty()) {
    if (args[0] == "-q" || args[0] == "--nologo") {
      args.erase(args.begin());
    } else if ((args[0] == "--settingspw" || args[0] == "--settingspwfile") && args.size() > 1) {
      args.erase(args.begin(), args.begin() + 2);
    } else {
      break;
    }
  }
  auto finish = [&](int exitCode) {
    return CallResult{exitCode, io.stdoutText(), io.stderrText()};
  };
  if (args.empty()) {
    io.err(overview());
    return finish(kExitSyntax);
  }
  const std::string command = args[0];
  std::vector<std::string> commandArgs(args.begin() + 1, args.end());
  if (command == "--version" || command == "-v" || command == "-V") {
    io.out(fmt::format("{}r{}\n", kVBoxVersion, kVBoxRevision));
    return finish(kExitSuccess);
  }
  if (command == "help" || command == "--help" || command == "-h" || command == "-?") {
    io.out(overview());
    return finish(kExitSuccess);
  }
  auto handler = handlers().find(command);
  if (handler == handlers().end()) {
    io.err(logo());
    io.err(errorLines(host, fmt::format("Invalid command '{}'", command)));
    return finish(kExitSyntax);
  }

  settleAll(*session, now);
  auto fault = takeFault(session->faults, command, joined(commandArgs));
  if (fault && fault->kind == FaultKind::Delay) {
    // The delay passes outside the lock, like a slow VBoxSVC.
    if (auto saved = session->save(); !saved) return internalError(saved.error());
    session.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    auto reopened = Session::open(files);
    if (!reopened) return internalError(reopened.error());
    session.emplace(std::move(*reopened));
    now = simNowMs(session->config);
    settleAll(*session, now);
    fault.reset();
  }

  CommandContext ctx{env, host, *session, io, now, command, commandArgs};
  int exitCode = fault ? renderFault(ctx, *fault) : handler->second(ctx);
  if (session->held()) {
    settleAll(*session, ctx.now);
    if (auto saved = session->save(); !saved) {
      io.err("vbox-sim: " + saved.error().message() + "\n");
      exitCode = kExitFailure;
    }
  }
  return finish(exitCode);
}

}  // namespace vboxsim
