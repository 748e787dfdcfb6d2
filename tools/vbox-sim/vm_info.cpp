#include "vm_info.hpp"

#include <map>

#include <fmt/format.h>

#include "machine_timeline.hpp"
#include "sim_host.hpp"
#include "texts.hpp"

namespace vboxsim {

namespace {

std::string quoted(std::string_view key, std::string_view value) {
  return fmt::format("{}=\"{}\"\n", key, machineReadableEscape(value));
}

const Medium* mediumOf(const SimState& state, const std::string& uuid) {
  for (const auto& m : state.media) {
    if (m.uuid == uuid) return &m;
  }
  return nullptr;
}

std::string additionsVersionForInfo(const SimConfig& config) {
  // "7.0.18r162988" is reported as "7.0.18 r162988" in showvminfo.
  const auto& v = config.guestAdditionsVersion;
  auto r = v.rfind('r');
  if (r != std::string::npos && r > 0 && v[r - 1] != ' ') {
    return v.substr(0, r) + " " + v.substr(r);
  }
  return v;
}

}  // namespace

std::string osTypeDescription(const std::string& osType) {
  static const std::map<std::string, std::string> kNames{
      {"Ubuntu_64", "Ubuntu (64-bit)"},
      {"Ubuntu", "Ubuntu (32-bit)"},
      {"Debian_64", "Debian (64-bit)"},
      {"Debian", "Debian (32-bit)"},
      {"Linux26_64", "Linux 2.6 / 3.x / 4.x / 5.x (64-bit)"},
      {"Linux26", "Linux 2.6 / 3.x / 4.x / 5.x (32-bit)"},
      {"RedHat_64", "Red Hat (64-bit)"},
      {"Other", "Other/Unknown"},
      {"Other_64", "Other/Unknown (64-bit)"},
  };
  auto it = kNames.find(osType);
  return it == kNames.end() ? osType : it->second;
}

std::string renderMachineReadable(const VmInfoView& view, bool stopAtHpet) {
  const Machine& m = view.machine;
  std::string o;
  if (m.inaccessible) {
    o += "name=\"<inaccessible>\"\n";
    o += quoted("UUID", m.uuid);
    return o;
  }
  o += quoted("name", m.name);
  // 7.0 prints this human-readable line in the middle of the machine-readable output.
  o += "Encryption:     disabled\n";
  o += "groups=\"/\"\n";
  o += quoted("ostype", osTypeDescription(m.osType));
  o += quoted("UUID", m.uuid);
  o += quoted("CfgFile", m.settingsShown);
  o += quoted(
      "SnapFldr",
      m.folderShown + (m.folderShown.find('\\') != std::string::npos ? "\\" : "/") + "Snapshots");
  o += quoted("LogFldr", m.folderShown +
                             (m.folderShown.find('\\') != std::string::npos ? "\\" : "/") + "Logs");
  o += quoted("hardwareuuid", m.uuid);
  o += fmt::format("memory={}\n", m.memoryMb);
  o += "pagefusion=\"off\"\n";
  o += "vram=16\n";
  o += "cpuexecutioncap=100\n";
  if (stopAtHpet) return o;
  o += "hpet=\"off\"\n";
  o += "cpu-profile=\"host\"\n";
  o += "chipset=\"piix3\"\n";
  o += "firmware=\"BIOS\"\n";
  o += fmt::format("cpus={}\n", m.cpus);
  o += "pae=\"on\"\nlongmode=\"on\"\ntriplefaultreset=\"off\"\napic=\"on\"\nx2apic=\"on\"\n";
  o += "nested-hw-virt=\"off\"\ncpuid-portability-level=0\nbootmenu=\"messageandmenu\"\n";
  o += "boot1=\"floppy\"\nboot2=\"dvd\"\nboot3=\"disk\"\nboot4=\"none\"\n";
  o += "acpi=\"on\"\nioapic=\"on\"\nbiosapic=\"apic\"\nbiossystemtimeoffset=0\n";
  std::string nvram = m.settingsShown.substr(0, m.settingsShown.size() - 5) + ".nvram";
  o += quoted("BIOS NVRAM File", nvram);
  o += "rtcuseutc=\"on\"\nhwvirtex=\"on\"\nnestedpaging=\"on\"\nlargepages=\"off\"\n";
  o += "vtxvpid=\"on\"\nvtxux=\"on\"\nvirtvmsavevmload=\"on\"\niommu=\"none\"\n";
  o += "paravirtprovider=\"default\"\neffparavirtprovider=\"kvm\"\n";
  o += quoted("VMState", stateShortName(m.state));
  o += quoted("VMStateChangeTime", vboxTimestamp(m.stateChangeMs));
  o += "graphicscontroller=\"vmsvga\"\nmonitorcount=1\naccelerate3d=\"off\"\n";
  o += "teleporterenabled=\"off\"\nteleporterport=0\nteleporteraddress=\"\"\n"
       "teleporterpassword=\"\"\n";
  o += "tracing-enabled=\"off\"\ntracing-allow-vm-access=\"off\"\ntracing-config=\"\"\n";
  o += "autostart-enabled=\"off\"\nautostart-delay=0\ndefaultfrontend=\"\"\n"
       "vmprocpriority=\"default\"\n";
  for (size_t i = 0; i < m.controllers.size(); ++i) {
    const auto& c = m.controllers[i];
    o += fmt::format("storagecontrollername{}=\"{}\"\n", i, machineReadableEscape(c.name));
    o += fmt::format("storagecontrollertype{}=\"{}\"\n", i, c.type);
    o += fmt::format("storagecontrollerinstance{}=\"0\"\n", i);
    o += fmt::format("storagecontrollermaxportcount{}=\"{}\"\n", i, c.maxPortCount);
    o += fmt::format("storagecontrollerportcount{}=\"{}\"\n", i, c.portCount);
    o += fmt::format("storagecontrollerbootable{}=\"on\"\n", i);
  }
  for (const auto& c : m.controllers) {
    int devices = c.bus == "IDE" ? 2 : 1;
    for (int port = 0; port < c.portCount; ++port) {
      for (int device = 0; device < devices; ++device) {
        const Attachment* attached = nullptr;
        for (const auto& a : m.attachments) {
          if (a.controller == c.name && a.port == port && a.device == device) attached = &a;
        }
        auto slot = fmt::format("{}-{}-{}", c.name, port, device);
        if (attached == nullptr) {
          o += fmt::format("\"{}\"=\"none\"\n", slot);
          continue;
        }
        const Medium* medium = mediumOf(view.state, attached->mediumUuid);
        o += fmt::format("\"{}\"=\"{}\"\n", slot,
                         machineReadableEscape(medium ? medium->locationShown : ""));
        o += fmt::format("\"{}-ImageUUID-{}-{}\"=\"{}\"\n", c.name, port, device,
                         attached->mediumUuid);
        o += fmt::format("\"{}-hot-pluggable-{}-{}\"=\"off\"\n", c.name, port, device);
        o += fmt::format("\"{}-nonrotational-{}-{}\"=\"off\"\n", c.name, port, device);
        o += fmt::format("\"{}-discard-{}-{}\"=\"off\"\n", c.name, port, device);
      }
    }
  }
  for (size_t i = 0; i < m.nics.size(); ++i) {
    const auto& nic = m.nics[i];
    auto n = i + 1;
    if (nic.attachment == "none") {
      o += fmt::format("nic{}=\"none\"\n", n);
      continue;
    }
    if (nic.attachment == "nat") o += fmt::format("natnet{}=\"nat\"\n", n);
    // Adapter names are printed raw, without escaping.
    if (nic.attachment == "bridged")
      o += fmt::format("bridgeadapter{}=\"{}\"\n", n, nic.bridgeAdapter);
    o += fmt::format("macaddress{}=\"{}\"\n", n, nic.mac);
    o += fmt::format("cableconnected{}=\"{}\"\n", n, nic.cableConnected ? "on" : "off");
    o += fmt::format("nic{}=\"{}\"\n", n, nic.attachment);
    o += fmt::format("nictype{}=\"{}\"\n", n, nic.type);
    o += fmt::format("nicspeed{}=\"0\"\n", n);
    if (nic.attachment == "nat") {
      o += "mtu=\"0\"\nsockSnd=\"64\"\nsockRcv=\"64\"\ntcpWndSnd=\"64\"\ntcpWndRcv=\"64\"\n";
    }
  }
  o += "hidpointing=\"ps2mouse\"\nhidkeyboard=\"ps2kbd\"\n";
  o += "uart1=\"off\"\nuart2=\"off\"\nuart3=\"off\"\nuart4=\"off\"\nlpt1=\"off\"\nlpt2=\"off\"\n";
  o += "audio=\"none\"\naudio_out=\"off\"\naudio_in=\"off\"\n";
  o += "clipboard=\"disabled\"\ndraganddrop=\"disabled\"\n";
  if (hasVmProcess(m)) {
    o += "SessionName=\"headless\"\n";
    o += "VideoMode=\"720,400,0\"@0,0 1\n";
  }
  o += "vrde=\"off\"\nusb=\"off\"\nehci=\"off\"\nxhci=\"off\"\n";
  o += "recording_enabled=\"off\"\nrecording_screens=1\n";
  if (!m.description.empty()) o += quoted("description", m.description);
  o += "GuestMemoryBalloon=0\n";
  if (m.state == "running" || m.state == "paused") {
    int level = guestRunLevel(m, view.now, view.config);
    o += fmt::format("GuestOSType=\"{}\"\n", level >= 1 ? "Linux26_64" : "Other");
    o += fmt::format("GuestAdditionsRunLevel={}\n", level);
    if (level >= 1) {
      std::int64_t baseDriver = m.startedAtMs + view.config.bootDelayMs / 2;
      std::int64_t service = m.startedAtMs + view.config.bootDelayMs;
      o += quoted("GuestAdditionsVersion", additionsVersionForInfo(view.config));
      o += fmt::format("GuestAdditionsFacility_VirtualBox Base Driver=50,{}\n", baseDriver);
      if (level >= 2) {
        o += fmt::format("GuestAdditionsFacility_VirtualBox System Service=50,{}\n", service);
      }
      o += fmt::format("GuestAdditionsFacility_Seamless Mode=0,{}\n", baseDriver);
      o += fmt::format("GuestAdditionsFacility_Graphics Mode=0,{}\n", baseDriver);
    }
  }
  return o;
}

std::string renderHumanReadable(const VmInfoView& view) {
  const Machine& m = view.machine;
  if (m.inaccessible) {
    return fmt::format(
        "Name:            <inaccessible!>\nUUID:            {}\nConfig file:     {}\n"
        "Access error details:\n",
        m.uuid, m.settingsShown);
  }
  std::string o;
  o += fmt::format("Name:                        {}\n", m.name);
  o += "Encryption:                  disabled\n";
  o += "Groups:                      /\n";
  o += fmt::format("Guest OS:                    {}\n", osTypeDescription(m.osType));
  o += fmt::format("UUID:                        {}\n", m.uuid);
  o += fmt::format("Config file:                 {}\n", m.settingsShown);
  o += fmt::format("Memory size:                 {}MB\n", m.memoryMb);
  o += fmt::format("Number of CPUs:              {}\n", m.cpus);
  auto since = vboxTimestamp(m.stateChangeMs).substr(0, 23);
  o += fmt::format("State:                       {} (since {})\n", stateLongName(m.state), since);
  for (const auto& a : m.attachments) {
    const Medium* medium = mediumOf(view.state, a.mediumUuid);
    o += fmt::format("{} ({}, {}): {} (UUID: {})\n", a.controller, a.port, a.device,
                     medium ? medium->locationShown : "", a.mediumUuid);
  }
  for (size_t i = 0; i < m.nics.size(); ++i) {
    const auto& nic = m.nics[i];
    if (nic.attachment == "none") continue;
    std::string attachment = nic.attachment == "nat" ? "NAT"
                             : nic.attachment == "bridged"
                                 ? "Bridged Interface '" + nic.bridgeAdapter + "'"
                                 : nic.attachment;
    o += fmt::format(
        "NIC {}:                       MAC: {}, Attachment: {}, Cable connected: {}, "
        "Trace: off (file: none), Type: {}, Reported speed: 0 Mbps, Boot priority: 0, "
        "Promisc Policy: deny, Bandwidth group: none\n",
        i + 1, nic.mac, attachment, nic.cableConnected ? "on" : "off", nic.type);
  }
  if (m.state == "running" || m.state == "paused") {
    o += fmt::format("Additions run level:         {}\n", guestRunLevel(m, view.now, view.config));
  }
  if (!m.description.empty()) o += fmt::format("Description:\n{}\n", m.description);
  return o;
}

}  // namespace vboxsim
