#include "guest_sandbox_plan.hpp"

#include <sys/mount.h>

#include <array>
#include <set>

#include <fmt/format.h>

#include "guest_sandbox.hpp"

namespace vboxsim::sandbox {
namespace {

using Kind = SetupStep::Kind;

// Where the stand-ins live inside the guest; first on the guest's PATH.
constexpr const char* kStandInDir = "/run/vbox-sim/bin";
constexpr const char* kGuestPath =
    "/run/vbox-sim/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The other end of the veth pair used when the kernel has no dummy driver.
constexpr const char* kVethPeer = "vbox-sim-peer";
// VirtualBox puts the first card at PCI slot 3, hence the name enp0s3.
constexpr const char* kNicDevice = "devices/pci0000:00/0000:00:03.0";

// Without their overlay the guest cannot even start a shell or keep its state.
const std::set<std::string> kRequiredOverlays = {"bin", "etc",  "lib",  "lib32", "lib64", "libx32",
                                                 "opt", "root", "sbin", "usr",   "var"};

// Directories in the old-style mount data that overlayfs splits on.
bool safeForMountData(const std::string& name) {
  return name.find_first_of(",:\\=") == std::string::npos;
}

class StepList {
 public:
  explicit StepList(std::vector<SetupStep>& steps) : steps_(steps) {}

  void add(Kind kind, std::string path, std::string what) {
    SetupStep step{.kind = kind, .path = std::move(path)};
    step.what = std::move(what);
    steps_.push_back(std::move(step));
  }
  void dir(const std::string& path, unsigned mode = 0755) {
    SetupStep step{.kind = Kind::MakeDir, .path = path, .mode = mode};
    step.what = "create " + path;
    steps_.push_back(std::move(step));
  }
  void mount(const std::string& source, const std::string& path, const std::string& fsType,
             unsigned long flags, const std::string& data, const std::string& what,
             bool optional = false) {
    steps_.push_back(SetupStep{.kind = Kind::Mount,
                               .path = path,
                               .source = source,
                               .fsType = fsType,
                               .data = data,
                               .flags = flags,
                               .optional = optional,
                               .what = what});
  }
  void file(const std::string& path, const std::string& content, unsigned mode) {
    steps_.push_back(SetupStep{.kind = Kind::WriteFile,
                               .path = path,
                               .source = content,
                               .mode = mode,
                               .what = "write " + path});
  }
  void symlink(const std::string& path, const std::string& target) {
    steps_.push_back(
        SetupStep{.kind = Kind::Symlink, .path = path, .source = target, .what = "link " + path});
  }

 private:
  std::vector<SetupStep>& steps_;
};

std::string overlayData(const std::string& lower, const std::string& upper, const std::string& work,
                        bool userNamespace) {
  // index, metacopy and redirect_dir stay off: the host may change the lower layer between
  // calls, which overlayfs only tolerates without them.
  std::string data =
      fmt::format("lowerdir={},upperdir={},workdir={},index=off,metacopy=off,redirect_dir=off",
                  lower, upper, work);
  // Without real root the overlay keeps its own metadata in user.* attributes.
  if (userNamespace) data += ",userxattr";
  return data;
}

std::string standInScript(const std::string& tool, const char* record) {
  return fmt::format(
      "#!/bin/sh\n"
      "# vbox-sim stand-in for {0}: records the call and reports success.\n"
      "mkdir -p /var/log 2>/dev/null\n"
      "printf '%s\\n' \"$*\" >>{1} 2>/dev/null\n"
      "exit 0\n",
      tool, record);
}

NetworkSetup networkSetup(const std::string& ip, const std::string& nic, const std::string& mac) {
  const std::string configure = fmt::format(
      "link set {0} address {1}\n"
      "link set {0} up\n"
      "link set lo up\n",
      nic, mac);
  return NetworkSetup{
      .withDummy = ToolCall{.args = {ip, "-batch", "-"},
                            .input = fmt::format("link add {} type dummy\n", nic) + configure},
      .withVeth = ToolCall{.args = {ip, "-batch", "-"},
                           .input = fmt::format("link add {0} type veth peer name {1}\n"
                                                "link set {1} up\n",
                                                nic, kVethPeer) +
                                    configure},
  };
}

// A tmpfs /sys holding only the network classes: the guest tells physical cards from
// virtual ones by whether they appear under devices/virtual/net, which a real sysfs of
// the private network namespace would get wrong for our stand-in card.
void fakeSysfs(StepList& s, const std::string& sys, const std::string& nic,
               const std::string& mac) {
  s.dir(sys);
  s.mount("sysfs", sys, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755", "mount /sys");
  for (const char* d :
       {"/class", "/class/net", "/devices", "/devices/virtual", "/devices/virtual/net",
        "/devices/virtual/net/lo", "/devices/pci0000:00", "/devices/pci0000:00/0000:00:03.0",
        "/devices/pci0000:00/0000:00:03.0/net"}) {
    s.dir(sys + d);
  }
  const std::string lo = sys + "/devices/virtual/net/lo";
  s.file(lo + "/address", "00:00:00:00:00:00\n", 0444);
  s.file(lo + "/carrier", "1\n", 0444);
  s.file(lo + "/type", "772\n", 0444);
  s.file(lo + "/operstate", "unknown\n", 0444);
  s.file(lo + "/mtu", "65536\n", 0444);
  s.symlink(sys + "/class/net/lo", "../../devices/virtual/net/lo");

  const std::string card = fmt::format("{}/{}/net/{}", sys, kNicDevice, nic);
  s.dir(card);
  s.file(card + "/address", mac + "\n", 0444);
  s.file(card + "/carrier", "1\n", 0444);
  s.file(card + "/type", "1\n", 0444);
  s.file(card + "/operstate", "up\n", 0444);
  s.file(card + "/mtu", "1500\n", 0444);
  s.symlink(card + "/device", "../../../0000:00:03.0");
  s.symlink(sys + "/class/net/" + nic, fmt::format("../../{}/net/{}", kNicDevice, nic));
}

void fakeDev(StepList& s, const std::string& dev) {
  s.dir(dev);
  s.mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755", "mount /dev");
  // Device nodes cannot be created inside a user namespace; binding the host's works in
  // both modes.
  for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
    const std::string path = dev + "/" + node;
    s.file(path, "", 0666);
    s.mount(std::string("/dev/") + node, path, "", MS_BIND, "", std::string("bind /dev/") + node);
  }
  s.symlink(dev + "/fd", "/proc/self/fd");
  s.symlink(dev + "/stdin", "/proc/self/fd/0");
  s.symlink(dev + "/stdout", "/proc/self/fd/1");
  s.symlink(dev + "/stderr", "/proc/self/fd/2");
  s.dir(dev + "/shm", 01777);
  s.mount("shm", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777", "mount /dev/shm");
}

constexpr unsigned long kWritableLayer = MS_NOSUID | MS_NODEV;

SandboxPlan basePlan(const HostLayout& host) {
  SandboxPlan plan;
  plan.userNamespace = host.userNamespace;
  if (host.dropFromRoot) {
    plan.dropToUid = host.uid;
    plan.dropToGid = host.gid;
  }
  if (host.userNamespace) {
    plan.uidMap = fmt::format("0 {} 1\n", host.uid);
    plan.gidMap = fmt::format("0 {} 1\n", host.gid);
  }
  return plan;
}

}  // namespace

void SandboxPlan::freeze() {
  auto fill = [](ToolCall& call) {
    call.argv.clear();
    for (auto& arg : call.args) call.argv.push_back(arg.data());
    call.argv.push_back(nullptr);
  };
  for (ToolCall* call : {&network.withDummy, &network.withVeth, &command}) {
    fill(*call);
  }
  envp.clear();
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
}

bool isSpecialTopLevel(const std::string& name) {
  static const std::set<std::string> special = {"dev", "proc", "sys", "run", "tmp", "lost+found"};
  return special.contains(name) || !safeForMountData(name);
}

// The guest root is a fresh tmpfs. A single overlay with lowerdir=/ is not used: it would
// show none of the host's other mounts, its upper directory would lie inside its own
// lower layer (which overlayfs refuses or answers with ELOOP), and / may itself be an
// overlay. Instead each top-level directory gets its own overlay (lower: the host
// directory; upper and work: per machine under guestDir), so the guest can write wherever
// a real machine could; should guestDir lie inside one of them, the guest only gets ELOOP
// when it walks into it. /dev, /proc, /sys, /run and /tmp are built for the guest alone.
// The tmpfs itself ends read-only: whatever landed there would vanish with the call.
// All paths below guestDir are relative to it, so no outside path enters mount options.
SandboxPlan buildGuestPlan(const GuestPlanInput& in, const HostLayout& host) {
  SandboxPlan plan = basePlan(host);
  plan.timeoutMs = in.timeoutMs;
  StepList s(plan.steps);
  plan.enterFirst = in.guestDir;
  s.add(Kind::MakeMountsPrivate, "/", "make mounts private");
  s.dir("root");
  // Nothing the guest writes may become a set-uid program or a device on the host side.
  s.mount("guest", "root", "tmpfs", kWritableLayer, "mode=755", "mount the guest root");

  std::set<std::string> symlinked;
  for (const auto& entry : in.topLevel) {
    const std::string target = "root/" + entry.name;
    if (entry.isSymlink) {
      s.symlink(target, entry.linkTarget);
      symlinked.insert(entry.name);
      continue;
    }
    s.dir(target);
    if (entry.hostPrivate) {
      s.mount("upper/" + entry.name, target, "", MS_BIND, "", "bind /" + entry.name);
      s.mount("", target, "", MS_REMOUNT | MS_BIND | kWritableLayer, "",
              "make /" + entry.name + " nosuid,nodev");
      continue;
    }
    s.mount("overlay", target, "overlay", kWritableLayer,
            overlayData("/" + entry.name, "upper/" + entry.name, "work/" + entry.name,
                        host.userNamespace),
            "mount overlay on /" + entry.name, !kRequiredOverlays.contains(entry.name));
  }

  fakeDev(s, "root/dev");
  s.dir("root/proc");
  s.mount("proc", "root/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", "mount /proc");
  fakeSysfs(s, "root/sys", in.nicName, in.nicMac);

  s.dir("root/run");
  s.mount("run", "root/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755", "mount /run");
  s.dir("root/run/vbox-sim");
  s.dir(std::string("root") + kStandInDir);
  const std::array<std::pair<const char*, const char*>, 2> standIns = {
      {{"systemctl", kGuestSystemctlRecord}, {"service", kGuestServiceRecord}}};
  for (const auto& [name, record] : standIns) {
    s.file(fmt::format("root{}/{}", kStandInDir, name), standInScript(name, record), 0755);
  }
  s.dir("root/tmp", 01777);
  s.mount("upper/tmp", "root/tmp", "", MS_BIND, "", "bind /tmp");
  // A bind mount takes these flags only on a remount.
  s.mount("", "root/tmp", "", MS_REMOUNT | MS_BIND | kWritableLayer, "", "make /tmp nosuid,nodev");

  // Scripts that call the tools by full path get the stand-ins too.
  for (const char* dir : {"usr/bin", "usr/sbin", "bin", "sbin"}) {
    const std::string top = std::string(dir).substr(0, std::string(dir).find('/'));
    if (symlinked.contains(top)) continue;
    for (const auto& [name, record] : standIns) {
      plan.steps.push_back(
          SetupStep{.kind = Kind::BindFileIfPresent,
                    .path = fmt::format("root/{}/{}", dir, name),
                    .source = fmt::format("root{}/{}", kStandInDir, name),
                    .what = fmt::format("bind the stand-in over /{}/{}", dir, name)});
    }
  }

  plan.network = networkSetup(host.ipTool, in.nicName, in.nicMac);
  s.add(Kind::SetUpNetwork, "", "set up network card " + in.nicName);
  s.add(Kind::PivotRoot, "root", "switch to the guest root");
  s.add(Kind::RemountRootReadOnly, "/", "make the guest root read-only");
  s.add(Kind::ChangeDir, "/", "enter /");

  plan.command = ToolCall{.args = {"/bin/sh", "-c", in.command}};
  plan.environment = {std::string("PATH=") + kGuestPath, "HOME=/root", "USER=root", "LOGNAME=root"};
  return plan;
}

SandboxPlan buildProbePlan(const std::string& scratchDir, const HostLayout& host) {
  SandboxPlan plan = basePlan(host);
  plan.runCommand = false;
  plan.timeoutMs = 10000;
  StepList s(plan.steps);
  s.add(Kind::MakeMountsPrivate, "/", "make mounts private");
  s.mount("probe", scratchDir, "tmpfs", 0, "mode=755", "mount tmpfs");
  s.add(Kind::ChangeDir, scratchDir, "enter " + scratchDir);
  for (const char* d : {"l", "u", "w", "m", "p"}) s.dir(d);
  s.mount("overlay", "m", "overlay", 0, overlayData("l", "u", "w", host.userNamespace),
          "mount overlayfs");
  s.mount("proc", "p", "proc", 0, "", "mount /proc for a new pid namespace");
  plan.network = networkSetup(host.ipTool, "vbsprobe0", "02:00:00:00:00:01");
  s.add(Kind::SetUpNetwork, "", "create a network card");
  return plan;
}

}  // namespace vboxsim::sandbox
