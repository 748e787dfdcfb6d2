#include <map>

#include "commands.hpp"
#include "registry.hpp"
#include "settings_file.hpp"

namespace vboxsim {

namespace {

// Context lines name the VBoxManage source of 7.0.14; line numbers differ between builds,
// so callers must not rely on them.
const std::map<std::string_view, CallSite>& findSites() {
  static const std::map<std::string_view, CallSite> sites{
      {"showvminfo",
       {"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())", "VBoxManageInfo.cpp", 3138}},
      {"modifyvm",
       {"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", "VBoxManageModifyVM.cpp",
        628}},
      {"startvm",
       {"FindMachine(Bstr(VMName).raw(), machine.asOutParam())", "VBoxManageMisc.cpp", 775}},
      {"unregistervm",
       {"FindMachine(Bstr(VMName).raw(), machine.asOutParam())", "VBoxManageMisc.cpp", 146}},
      {"controlvm",
       {"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", "VBoxManageControlVM.cpp",
        214}},
      {"storageattach",
       {"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())",
        "VBoxManageStorageController.cpp", 321}},
      {"guestproperty",
       {"FindMachine(Bstr(aArgs[0]).raw(), machine.asOutParam())", "VBoxManageGuestProp.cpp", 88}},
      {"guestcontrol",
       {"FindMachine(Bstr(pCtx->pszVmNameOrUuid).raw(), pCtx->pMachine.asOutParam())",
        "VBoxManageGuestCtrl.cpp", 598}},
  };
  return sites;
}

const std::map<std::string_view, CallSite>& lockSites() {
  static const std::map<std::string_view, CallSite> sites{
      {"showvminfo", {"LockMachine(a->session, LockType_Shared)", "VBoxManageInfo.cpp", 3150}},
      {"modifyvm", {"LockMachine(a->session, LockType_Write)", "VBoxManageModifyVM.cpp", 640}},
      {"startvm",
       {"LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), "
        "progress.asOutParam())",
        "VBoxManageMisc.cpp", 881}},
      {"unregistervm",
       {"Unregister(fDeleteAll ? CleanupMode_DetachAllReturnHardDisksAndVMRemovable "
        ":CleanupMode_DetachAllReturnHardDisksOnly, ComSafeArrayAsOutParam(aMedia))",
        "VBoxManageMisc.cpp", 157}},
      {"controlvm", {"LockMachine(a->session, LockType_Shared)", "VBoxManageControlVM.cpp", 218}},
      {"storageattach",
       {"LockMachine(a->session, LockType_Shared)", "VBoxManageStorageController.cpp", 325}},
      {"guestproperty",
       {"LockMachine(a->session, LockType_Shared)", "VBoxManageGuestProp.cpp", 93}},
      {"guestcontrol",
       {"LockMachine(pCtx->pArg->session, LockType_Shared)", "VBoxManageGuestCtrl.cpp", 610}},
  };
  return sites;
}

const std::map<std::string_view, std::string_view>& usages() {
  static const std::map<std::string_view, std::string_view> texts{
      {"list",
       "VBoxManage list [--long] [--sorted] [ bridgedifs | hdds | ostypes | runningvms | vms ]\n"},
      {"showvminfo", "VBoxManage showvminfo <uuid | vmname> [--details] [--machinereadable]\n"},
      {"import",
       "VBoxManage import <ovfname | ovaname> [--dry-run] [--options= keepallmacs | keepnatmacs | "
       "importtovdi ] [--vsys=n] [--ostype=ostype] [--vmname=name] [--settingsfile=file] "
       "[--basefolder=folder] [--group=group] [--memory=MB] [--cpus=n] [--description=text] "
       "[--eula= show | accept ] [--unit=n] [--ignore] [--disk=path] [--controller=index] "
       "[--port=n]\n"},
      {"createmedium",
       "VBoxManage createmedium [ disk | dvd | floppy ] <--filename=filename> [ "
       "--size=megabytes | --sizebyte=bytes ] [--diffparent= UUID | filename ] [--format= VDI | "
       "VMDK | VHD ] [--variant Standard,Fixed,Split2G,Stream,ESX,Formatted,RawDisk]\n"},
      {"closemedium",
       "VBoxManage closemedium [ disk | dvd | floppy ] <uuid | filename> [--delete]\n"},
      {"storageattach",
       "VBoxManage storageattach <uuid | vmname> <--storagectl=name> [--device=number] "
       "[--port=number] [--type= dvddrive | fdd | hdd ] [--medium= none | emptydrive | uuid | "
       "filename ]\n"},
      {"unregistervm", "VBoxManage unregistervm <uuid | vmname> [--delete] [--delete-all]\n"},
      {"modifyvm",
       "VBoxManage modifyvm <uuid | vmname> [--name=name] [--memory=size-in-MB] "
       "[--cpus=CPU-count] [--description=description] [--nic<1-N>= none | null | nat | bridged "
       "| intnet | hostonly | natnetwork ] [--nic-type<1-N>= Am79C970A | Am79C973 | 82540EM | "
       "82543GC | 82545EM | virtio ] [--cable-connected<1-N>= on | off ] "
       "[--bridge-adapter<1-N>= none | device-name ] [--mac-address<1-N>= auto | MAC-address ]\n"},
      {"startvm",
       "VBoxManage startvm <uuid | vmname...> [--putenv=name[=value]] [--type= [ gui | headless | "
       "sdl | separate ]]\n"},
      {"controlvm",
       "VBoxManage controlvm <uuid | vmname> pause\n"
       "VBoxManage controlvm <uuid | vmname> resume\n"
       "VBoxManage controlvm <uuid | vmname> reset\n"
       "VBoxManage controlvm <uuid | vmname> poweroff\n"
       "VBoxManage controlvm <uuid | vmname> acpipowerbutton\n"},
      {"guestproperty",
       "VBoxManage guestproperty get <uuid | vmname> <property-name> [--verbose]\n"
       "VBoxManage guestproperty set <uuid | vmname> <property-name> [property-value "
       "[--flags=flags]]\n"
       "VBoxManage guestproperty delete <uuid | vmname> <property-name>\n"},
      {"guestcontrol",
       "VBoxManage guestcontrol <uuid | vmname> run [--arg0=argument 0] [--domain=domainname] "
       "[--dos2unix] [--exe=filename] [--ignore-orphaned-processes] [ --no-wait-stderr | "
       "--wait-stderr ] [ --no-wait-stdout | --wait-stdout ] [ --passwordfile=password-file | "
       "--password=password ] [--profile] [--putenv=var-name=[value]] [--quiet] "
       "[--timeout=msec] [--unix2dos] [--unquoted-args] [--username=username] [--verbose] <-- "
       "program-name [argument...] >\n"},
  };
  return texts;
}

}  // namespace

CallSite findMachineSite(std::string_view command) {
  auto it = findSites().find(command);
  if (it != findSites().end()) return it->second;
  return {"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", "VBoxManage.cpp", 0};
}

CallSite lockSite(std::string_view command) {
  auto it = lockSites().find(command);
  if (it != lockSites().end()) return it->second;
  return {"LockMachine(a->session, LockType_Write)", "VBoxManage.cpp", 0};
}

int failMachineNotFound(CommandContext& ctx, std::string_view nameOrUuid) {
  auto uuid = normalizeUuid(nameOrUuid);
  std::string message =
      uuid.empty() ? fmt::format("Could not find a registered machine named '{}'", nameOrUuid)
                   : fmt::format("Could not find a registered machine with UUID {{{}}}", uuid);
  ctx.io.err(renderComError(ctx.host, {{message},
                                       hresult::ObjectNotFound,
                                       "VirtualBoxWrap",
                                       "IVirtualBox",
                                       findMachineSite(ctx.command)}));
  return kExitFailure;
}

int failSessionLocked(CommandContext& ctx, std::string_view machineName) {
  std::string message;
  if (ctx.command == "startvm") {
    message =
        fmt::format("The machine '{}' is already locked by a session (or being locked or unlocked)",
                    machineName);
  } else if (ctx.command == "unregistervm") {
    message = fmt::format("Cannot unregister the machine '{}' while it is locked", machineName);
  } else {
    message = fmt::format("The machine '{}' is already locked for a session (or being unlocked)",
                          machineName);
  }
  ctx.io.err(renderComError(
      ctx.host,
      {{message}, hresult::InvalidObjectState, "MachineWrap", "IMachine", lockSite(ctx.command)}));
  return kExitFailure;
}

int failSyntax(CommandContext& ctx, std::string_view message) {
  ctx.io.err(syntaxError(ctx.host, message, usageOf(ctx.command)));
  return kExitSyntax;
}

std::string usageOf(std::string_view command) {
  auto it = usages().find(command);
  return it == usages().end() ? std::string() : std::string(it->second);
}

void persistMachine(CommandContext& ctx, const Machine& machine) {
  if (auto saved = saveSettingsFile(ctx.state(), machine); !saved) {
    ctx.io.err(errorLines(ctx.host, saved.error().message()));
  }
}

}  // namespace vboxsim
