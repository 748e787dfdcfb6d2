#include <map>

#include "commands.hpp"
#include "registry.hpp"
#include "settings_file.hpp"

namespace vboxsim {

namespace {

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

int failMachineNotFound(CommandContext& ctx, std::string_view nameOrUuid) {
  auto uuid = normalizeUuid(nameOrUuid);
  std::string message =
      uuid.empty() ? fmt::format("Could not find a registered machine named '{}'", nameOrUuid)
                   : fmt::format("Could not find a registered machine with UUID {{{}}}", uuid);
  ctx.io.err(renderComError(ctx.host,
                            {{message}, hresult::ObjectNotFound, "VirtualBoxWrap", "IVirtualBox"}));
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
  ctx.io.err(renderComError(ctx.host,
                            {{message}, hresult::InvalidObjectState, "MachineWrap", "IMachine"}));
  return kExitFailure;
}

Medium* openMedium(CommandContext& ctx, std::string_view uuidOrPath) {
  if (Medium* known = findMediumByUuid(ctx.state(), uuidOrPath)) return known;
  SimPath path = ctx.resolve(uuidOrPath);
  if (Medium* known = findMediumByLocation(ctx.state(), ctx.host, path.shown)) return known;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path.real, ec)) return nullptr;
  Medium opened;
  opened.uuid = newUuid();
  opened.locationShown = path.shown;
  opened.locationReal = path.real.string();
  opened.format = formatFromExtension(path.shown);
  opened.capacityMb = static_cast<std::int64_t>(std::filesystem::file_size(path.real, ec) >> 20);
  ctx.state().media.push_back(opened);
  return &ctx.state().media.back();
}

int failMediumNotFound(CommandContext& ctx, const SimPath& path) {
  ctx.io.err(renderComError(
      ctx.host,
      {{fmt::format("Could not find file for the medium '{}' (VERR_FILE_NOT_FOUND)", path.shown)},
       hresult::FileError,
       "MediumWrap",
       "IMedium"}));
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
