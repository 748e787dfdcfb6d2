#include "fault_texts.hpp"

#include <fmt/format.h>

#include "registry.hpp"
#include "vm_info.hpp"

namespace vboxsim {

std::string targetArgument(const std::string& command, const std::vector<std::string>& args) {
  if (command == "list" || command == "import" || command == "createmedium") return "";
  if (command == "closemedium") {
    for (const auto& a : args) {
      if (a != "disk" && a != "dvd" && a != "floppy" && !a.starts_with("-")) return a;
    }
    return "";
  }
  if (command == "guestproperty") return args.size() > 1 ? args[1] : "";
  return args.empty() ? "" : args[0];
}

int renderFault(CommandContext& ctx, const FaultRule& rule) {
  std::string target = targetArgument(ctx.command, ctx.args);
  const Machine* machine = findMachine(ctx.state(), target);
  std::string machineName = machine ? machine->name : target;

  switch (rule.kind) {
    case FaultKind::Lock:
      return failSessionLocked(ctx, machineName);
    case FaultKind::NotReady: {
      if (ctx.command == "showvminfo") {
        // showvminfo has already printed the first lines when a getter fails.
        bool machineReadable = false;
        for (const auto& a : ctx.args) machineReadable |= a == "--machinereadable";
        if (machine != nullptr && machineReadable) {
          ctx.io.outMachineReadable(
              renderMachineReadable({ctx.state(), *machine, ctx.config(), ctx.now}, true));
        }
      }
      ctx.io.err(renderComError(
          ctx.host,
          {{"The object is not ready"}, hresult::AccessDenied, "SessionMachine", "IMachine"}));
      return kExitFailure;
    }
    case FaultKind::NotFound:
      if (ctx.command == "closemedium") {
        return failMediumNotFound(ctx, ctx.resolve(target));
      }
      return failMachineNotFound(ctx, target);
    case FaultKind::AuthFail:
      return failGuestSession(ctx, kGuestLoginRefused);
    case FaultKind::GuestNotReady:
      return failGuestSession(ctx, kGuestNotReady);
    case FaultKind::Fail:
    case FaultKind::Delay: {
      std::string message =
          rule.message.empty() ? "The operation failed (fault injected by vbox-sim)" : rule.message;
      ctx.io.err(
          renderComError(ctx.host, {{message}, hresult::Failure, "VirtualBoxWrap", "IVirtualBox"}));
      return rule.exitCode;
    }
  }
  return kExitFailure;
}

}  // namespace vboxsim
