// import <ova> --vsys n --basefolder d --vsys n --cpus n --vsys n --memory MB
#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "ova_package.hpp"
#include "ovf_descriptor.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

constexpr int kMaxCpus = 64;

// The per-system options the installer sends: "basefolder", "cpus", "memory".
using SystemOverrides = std::map<std::string, std::string>;

struct ImportRequest {
  std::string ovaArg;
  std::map<int, SystemOverrides> systems;
};

pelira::Result<ImportRequest> parseRequest(const std::vector<std::string>& args) {
  auto parsed = parseArgs(
      args,
      fixedOptions(
          {{"--vsys|-s", true}, {"--basefolder", true}, {"--cpus", true}, {"--memory", true}}));
  if (!parsed) return std::unexpected(parsed.error());
  ImportRequest request;
  if (parsed->positionals.size() != 1) {
    return pelira::fail(parsed->positionals.empty() ? "Not enough arguments for \"import\" command."
                                                    : "Too many parameters");
  }
  request.ovaArg = parsed->positionals[0];
  std::optional<int> vsys;
  for (const auto& o : parsed->options) {
    if (o.name == "--vsys") {
      try {
        vsys = std::stoi(o.value);
      } catch (...) {
        return pelira::failf("Value of option --vsys must be a number: '{}'", o.value);
      }
      request.systems[*vsys];
    } else if (!vsys) {
      return pelira::failf("Option \"{}\" requires preceding --vsys or --cloud option.", o.name);
    } else {
      request.systems[*vsys][o.name.substr(2)] = o.value;
    }
  }
  return request;
}

// VirtualBox suggests "name_1", "name_2", … when the name is taken.
std::string uniqueName(const SimState& state, const std::string& name) {
  auto taken = [&](const std::string& n) {
    return std::any_of(state.machines.begin(), state.machines.end(),
                       [&](const Machine& m) { return !m.inaccessible && m.name == n; });
  };
  if (!taken(name)) return name;
  for (int i = 1;; ++i) {
    auto candidate = fmt::format("{}_{}", name, i);
    if (!taken(candidate)) return candidate;
  }
}

SimPath defaultBaseFolder(const CommandContext& ctx) {
  if (ctx.host.windows) return ctx.resolve("C:\\Users\\vboxsim\\VirtualBox VMs");
  return ctx.resolve((ctx.env.home / "VirtualBox VMs").string());
}

// One virtual system as it will be imported.
struct PlannedDisk {
  const OvfDisk* source = nullptr;
  SimPath target;
  size_t controller = 0;  // index into OvfSystem::controllers
  int channel = 0;
};

struct PlannedSystem {
  const OvfSystem* ovf = nullptr;
  std::string name;
  std::string osType;
  int cpus = 1;
  std::int64_t memoryMb = 0;
  std::string description;
  SimPath baseFolder;
  SimPath machineFolder;
  SimPath settingsFile;
  std::vector<PlannedDisk> disks;
};

std::string describeSystem(const SystemOverrides* ov, const PlannedSystem& plan, unsigned vsys) {
  auto given = [&](const char* key) -> const std::string* {
    if (ov == nullptr) return nullptr;
    auto it = ov->find(key);
    return it == ov->end() ? nullptr : &it->second;
  };
  std::string o = fmt::format("Virtual system {}:\n", vsys);
  unsigned a = 0;
  o += fmt::format(
      "{:2}: Suggested OS type: \"{}\"\n    (change with \"--vsys {} --ostype <type>\"; use "
      "\"list ostypes\" to list all possible values)\n",
      a++, plan.osType, vsys);
  o += fmt::format(
      "{:2}: Suggested VM name \"{}\"\n    (change with \"--vsys {} --vmname <name>\")\n", a++,
      plan.name, vsys);
  o += fmt::format(
      "{:2}: Suggested VM group \"/\"\n    (change with \"--vsys {} --group <group>\")\n", a++,
      vsys);
  o += fmt::format(
      "{:2}: Suggested VM settings file name \"{}\"\n    (change with \"--vsys {} --settingsfile "
      "<filename>\")\n",
      a++, plan.settingsFile.shown, vsys);
  if (given("basefolder")) {
    o += fmt::format("{:2}: VM base folder specified with --basefolder: \"{}\"\n", a++,
                     plan.baseFolder.shown);
  } else {
    o += fmt::format(
        "{:2}: Suggested VM base folder \"{}\"\n    (change with \"--vsys {} --basefolder "
        "<path>\")\n",
        a++, plan.baseFolder.shown, vsys);
  }
  if (!plan.description.empty()) {
    o += fmt::format(
        "{:2}: Description \"{}\"\n    (change with \"--vsys {} --description <desc>\")\n", a++,
        plan.description, vsys);
  }
  if (given("cpus")) {
    o += fmt::format("{:2}: No. of CPUs specified with --cpus: {}\n", a++, plan.cpus);
  } else {
    o += fmt::format("{:2}: Number of CPUs: {}\n    (change with \"--vsys {} --cpus <n>\")\n", a++,
                     plan.cpus, vsys);
  }
  if (given("memory")) {
    o += fmt::format("{:2}: Guest memory specified with --memory: {} MB\n", a++, plan.memoryMb);
  } else {
    o += fmt::format("{:2}: Guest memory: {} MB\n    (change with \"--vsys {} --memory <MB>\")\n",
                     a++, plan.memoryMb, vsys);
  }
  for (size_t i = 0; i < plan.ovf->nics.size(); ++i) {
    const auto& connection = plan.ovf->nics[i];
    o += fmt::format("{:2}: Network adapter: orig {}, config 3, extra slot={};type={}\n", a++,
                     connection, i, connection);
  }
  std::vector<unsigned> controllerIndex;
  for (const auto& c : plan.ovf->controllers) {
    controllerIndex.push_back(a);
    o += fmt::format(
        "{:2}: {} controller, type {}\n    (disable with \"--vsys {} --unit {} --ignore\")\n", a,
        c.bus, c.type, vsys, a);
    ++a;
  }
  for (auto& disk : plan.disks) {
    auto extra =
        fmt::format("controller={};port={}", controllerIndex[disk.controller], disk.channel);
    o += fmt::format(
        "{:2}: Hard disk image: source image={}, target path={}, {}\n"
        "    (change target path with \"--vsys {} --unit {} --disk path\";\n"
        "    change controller with \"--vsys {} --unit {} --controller <index>\";\n"
        "    change controller port with \"--vsys {} --unit {} --port <n>\";\n"
        "    disable with \"--vsys {} --unit {} --ignore\")\n",
        a, disk.source->fileHref, disk.target.shown, extra, vsys, a, vsys, a, vsys, a, vsys, a);
    ++a;
  }
  return o;
}

pelira::Result<PlannedSystem> planSystem(const CommandContext& ctx, const OvfAppliance& ovf,
                                         const OvfSystem& sys, const SystemOverrides* ov) {
  PlannedSystem plan;
  plan.ovf = &sys;
  auto value = [&](const char* key) -> std::optional<std::string> {
    if (ov == nullptr) return std::nullopt;
    auto it = ov->find(key);
    if (it == ov->end()) return std::nullopt;
    return it->second;
  };
  plan.name = uniqueName(ctx.session.state, sys.name);
  plan.osType = sys.osType;
  plan.description = sys.description;
  plan.cpus = sys.cpus;
  if (auto v = value("cpus")) {
    int cpus = 0;
    try {
      cpus = std::stoi(*v);
    } catch (...) {
    }
    if (cpus < 1 || cpus > kMaxCpus) {
      return pelira::failf(
          "Argument to --cpus option must be a number greater than 0 and less than {}.",
          kMaxCpus + 1);
    }
    plan.cpus = cpus;
  }
  plan.memoryMb = sys.memoryMb;
  if (auto v = value("memory")) {
    try {
      size_t used = 0;
      plan.memoryMb = std::stoll(*v, &used);
      if (used != v->size() || plan.memoryMb < 0) throw std::invalid_argument("memory");
    } catch (...) {
      return pelira::fail("Argument to --memory option must be a non-negative number.");
    }
  }
  plan.baseFolder =
      value("basefolder") ? ctx.resolve(*value("basefolder")) : defaultBaseFolder(ctx);
  plan.machineFolder = childPath(ctx.host, plan.baseFolder, plan.name);
  plan.settingsFile = childPath(ctx.host, plan.machineFolder, plan.name + ".vbox");
  for (const auto& item : sys.diskItems) {
    PlannedDisk disk;
    disk.source = &ovf.disks[item.disk];
    disk.target = childPath(ctx.host, plan.machineFolder, shownFileName(disk.source->fileHref));
    disk.controller = item.controller;
    disk.channel = item.channel;
    plan.disks.push_back(disk);
  }
  return plan;
}

int failProgress(CommandContext& ctx, const char* what, HResult code, const std::string& message,
                 const char* component, const char* interface) {
  ctx.io.err(progressFailed(ctx.host, code));
  ctx.io.err(errorLines(ctx.host, what));
  ctx.io.err(renderComError(ctx.host, {{message}, code, component, interface}));
  return kExitFailure;
}

// Refuses what VirtualBox would refuse before anything is written.
int checkTargets(CommandContext& ctx, const PlannedSystem& plan) {
  std::error_code ec;
  if (std::filesystem::exists(plan.settingsFile.real, ec)) {
    return failProgress(
        ctx, "Appliance import failed", hresult::FileError,
        fmt::format("Machine settings file '{}' already exists", plan.settingsFile.shown),
        "VirtualBoxWrap", "IVirtualBox");
  }
  for (const auto& disk : plan.disks) {
    if (const Medium* old = findMediumByLocation(ctx.state(), ctx.host, disk.target.shown)) {
      return failProgress(
          ctx, "Appliance import failed", hresult::InvalidArg,
          fmt::format("Cannot register the hard disk '{0}' {{{1}}} because a hard disk '{0}' with "
                      "UUID {{{2}}} already exists",
                      disk.target.shown, newUuid(), old->uuid),
          "VirtualBoxWrap", "IVirtualBox");
    }
    if (std::filesystem::exists(disk.target.real, ec)) {
      return failProgress(
          ctx, "Appliance import failed", hresult::FileError,
          fmt::format("Could not create the imported medium '{0}'.\nVD: error VERR_ALREADY_EXISTS "
                      "creating image file '{0}' (VERR_ALREADY_EXISTS)",
                      disk.target.shown),
          "MediumWrap", "IMedium");
    }
  }
  return kExitSuccess;
}

int importSystem(CommandContext& ctx, const OvaPackage& ova, const PlannedSystem& plan) {
  std::error_code ec;
  std::filesystem::create_directories(plan.machineFolder.real, ec);
  if (ec) {
    return failProgress(ctx, "Appliance import failed", hresult::FileError,
                        fmt::format("Could not create the directory '{}' ({})",
                                    plan.machineFolder.shown, ec.message()),
                        "VirtualBoxWrap", "IVirtualBox");
  }
  Machine m;
  m.uuid = newUuid();
  m.name = plan.name;
  m.osType = plan.osType;
  m.folderShown = plan.machineFolder.shown;
  m.folderReal = plan.machineFolder.real.string();
  m.settingsShown = plan.settingsFile.shown;
  m.settingsReal = plan.settingsFile.real.string();
  m.cpus = plan.cpus;
  m.memoryMb = plan.memoryMb;
  m.description = plan.description;
  m.stateChangeMs = ctx.now;
  for (const auto& c : plan.ovf->controllers) {
    StorageController controller;
    controller.bus = c.bus;
    controller.name = c.bus;
    if (c.bus == "IDE") {
      controller.type = "PIIX4";
      controller.portCount = controller.maxPortCount = 2;
    } else if (c.bus == "SATA") {
      controller.type = "IntelAhci";
      controller.portCount = 1;
      controller.maxPortCount = 30;
    } else {
      controller.type = "LsiLogic";
      controller.portCount = controller.maxPortCount = 16;
    }
    m.controllers.push_back(controller);
  }
  for (size_t i = 0; i < plan.ovf->nics.size() && i < m.nics.size(); ++i) {
    m.nics[i].attachment = plan.ovf->nics[i] == "Bridged" ? "bridged" : "nat";
    m.nics[i].mac = newMac();
  }
  for (const auto& disk : plan.disks) {
    const auto* member = ova.find(disk.source->fileHref);
    if (member == nullptr) {
      return failProgress(ctx, "Appliance import failed", hresult::FileError,
                          fmt::format("Could not find the disk image '{}' in the OVA package",
                                      disk.source->fileHref),
                          "ApplianceWrap", "IAppliance");
    }
    std::filesystem::create_directories(disk.target.real.parent_path(), ec);
    if (auto copied = ova.extract(*member, disk.target.real); !copied) {
      return failProgress(ctx, "Appliance import failed", hresult::FileError,
                          copied.error().message(), "ApplianceWrap", "IAppliance");
    }
    Medium medium;
    medium.uuid = newUuid();
    medium.locationShown = disk.target.shown;
    medium.locationReal = disk.target.real.string();
    medium.format = formatFromExtension(disk.target.shown);
    medium.capacityMb = disk.source->capacityBytes >> 20;
    ctx.state().media.push_back(medium);
    auto& controller = m.controllers[disk.controller];
    controller.portCount = std::max(controller.portCount, disk.channel + 1);
    m.attachments.push_back({controller.name, disk.channel, 0, medium.uuid});
  }
  std::filesystem::create_directories(ctx.session.files().machineDir(m.uuid), ec);
  ctx.state().machines.push_back(m);
  persistMachine(ctx, ctx.state().machines.back());
  return kExitSuccess;
}

}  // namespace

int runImport(CommandContext& ctx) {
  auto request = parseRequest(ctx.args);
  if (!request) return failSyntax(ctx, request.error().message());
  auto ovaPath = ctx.resolve(request->ovaArg);

  std::error_code ec;
  if (!std::filesystem::is_regular_file(ovaPath.real, ec)) {
    return failProgress(
        ctx, "Appliance read failed", hresult::FileError,
        fmt::format("Could not open the OVA file '{}' (VERR_FILE_NOT_FOUND)", ovaPath.shown),
        "ApplianceWrap", "IAppliance");
  }
  auto ova = OvaPackage::open(ovaPath.real);
  const OvaMember* descriptor = ova ? ova->descriptor() : nullptr;
  if (!ova || descriptor == nullptr) {
    return failProgress(
        ctx, "Appliance read failed", hresult::FileError,
        fmt::format("Could not read OVF file '{}' ({})", ovaPath.shown,
                    ova ? "no OVF descriptor in the package" : ova.error().message()),
        "ApplianceWrap", "IAppliance");
  }
  auto text = ova->read(*descriptor);
  auto appliance =
      text ? parseOvf(*text) : pelira::Result<OvfAppliance>(std::unexpected(text.error()));
  if (!appliance) {
    return failProgress(
        ctx, "Appliance read failed", hresult::FileError,
        fmt::format("Error reading \"{}\": {}", ovaPath.shown, appliance.error().message()),
        "ApplianceWrap", "IAppliance");
  }
  ctx.io.err(progressSucceeded());
  ctx.io.err(fmt::format("Interpreting {}...\n", ovaPath.shown));
  for (const auto& [vsys, overrides] : request->systems) {
    if (vsys < 0 || static_cast<size_t>(vsys) >= appliance->systems.size()) {
      return failSyntax(ctx,
                        fmt::format("Invalid index {} with -vsys option; the OVF contains only "
                                    "{} virtual system(s).",
                                    vsys, appliance->systems.size()));
    }
  }
  ctx.io.err("OK.\n");
  if (!appliance->disks.empty()) {
    std::string disks = "Disks:\n";
    for (const auto& d : appliance->disks) {
      disks += fmt::format("  {}\t{}\t-1\t{}\t{}\t-1\t-1\t\n", d.diskId, d.capacityBytes, d.format,
                           d.fileHref);
    }
    ctx.io.out(disks + "\n");
  }
  std::vector<PlannedSystem> plans;
  for (size_t i = 0; i < appliance->systems.size(); ++i) {
    auto it = request->systems.find(static_cast<int>(i));
    const SystemOverrides* ov = it == request->systems.end() ? nullptr : &it->second;
    auto plan = planSystem(ctx, *appliance, appliance->systems[i], ov);
    if (!plan) return failSyntax(ctx, plan.error().message());
    ctx.io.out(describeSystem(ov, *plan, static_cast<unsigned>(i)));
    plans.push_back(std::move(*plan));
  }
  for (const auto& plan : plans) {
    if (int rc = checkTargets(ctx, plan); rc != kExitSuccess) return rc;
  }
  for (const auto& plan : plans) {
    if (int rc = importSystem(ctx, *ova, plan); rc != kExitSuccess) return rc;
  }
  ctx.io.err(progressSucceeded());
  ctx.io.out("Successfully imported the appliance.\n");
  return kExitSuccess;
}

}  // namespace vboxsim
