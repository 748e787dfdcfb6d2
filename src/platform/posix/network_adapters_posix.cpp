/*
 * Finds the host's network adapters by reading a sysfs-style directory with one entry per
 * interface. Both searches start from the same sorted name list and drop virtual interfaces by
 * name and by marker entries. The main query also demands a `device` entry and the administrative
 * up flag, then passes the rest to the shared sorting. The fallback asks for neither, but takes
 * only an interface whose state is up. The root directory is a parameter, and the host factory
 * sets it to /sys/class/net.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/nic_names.hpp"
#include "platform/posix/sysfs_network_adapters.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

namespace fs = std::filesystem;

// Interfaces that software makes: bridges, containers, tunnels, other hypervisors.
// Most of them have no `device` link anyway; the names also keep them out of the
// fallback, which does not ask for one.
constexpr std::string_view kVirtualPrefixes[] = {
    "lo",  "docker", "veth",  "virbr", "br-", "vboxnet", "vmnet",     "tun",
    "tap", "wg",     "dummy", "ifb",   "sit", "zt",      "tailscale", "cni"};

// ARPHRD_LOOPBACK in the interface's `type` file.
constexpr std::string_view kLoopbackType = "772";
// IFF_UP in the interface's `flags` file: the administrator enabled it.
constexpr std::uint64_t kFlagUp = 0x1;

// A missing or unreadable file gives an empty string, so the callers' comparisons fail and an
// interface that vanishes during the scan needs no error path.
std::string readFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Looks at the entry itself without following a final symlink, so a dangling link still counts; a
// failed lookup counts as absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Matches by prefix: "br-12ab" is caught here, while "br0" is not and relies on isBridgeOrTunnel.
bool hasVirtualName(std::string_view name) {
  return std::ranges::any_of(kVirtualPrefixes,
                             [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// A name usable as one path element under the root.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

class SysfsNetworkAdapterSource final : public NetworkAdapterSource {
 public:
  explicit SysfsNetworkAdapterSource(fs::path root) : root_(std::move(root)) {}

  Result<AdapterLists> queryAdapters() override {
    auto names = interfaceNames();
    if (!names) return std::unexpected(names.error());
    std::vector<HostAdapter> adapters;
    for (const auto& name : *names) {
      fs::path dir = root_ / name;
      if (!entryExists(dir / "device") || hasVirtualName(name) || isBridgeOrTunnel(dir)) continue;
      if (!enabled(dir)) continue;
      // Link state is only recorded here, so an enabled adapter without a connection stays in the
      // list.
      adapters.push_back({name, readFirstLine(dir / "operstate") == "up", hasWirelessEntry(dir)});
    }
    return sortAdapters(adapters);
  }

  // Returns the first match in name order, so the answer is stable while the interfaces and their
  // states are unchanged.
  Result<std::string> detectNicFallback() override {
    auto names = interfaceNames();
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      fs::path dir = root_ / name;
      if (hasVirtualName(name) || isBridgeOrTunnel(dir) || shouldSkipAdapter(name)) continue;
      if (readFirstLine(dir / "type") == kLoopbackType) continue;
      if (readFirstLine(dir / "operstate") != "up") continue;
      return name;
    }
    return failf("no connected interface in {}", root_.string());
  }

  bool isWirelessAdapter(const std::string& name) override {
    if (isWirelessName(name)) return true;
    // The name comes from the caller: joined to the root, ".." would leave it and an absolute path
    // would replace it.
    return plainName(name) && hasWirelessEntry(root_ / name);
  }

 private:
  Result<std::vector<std::string>> interfaceNames() const {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return failf("list network interfaces in {}: {}", root_.string(), systemErrorText(ec));
    std::vector<std::string> names;
    // On failure increment(ec) turns the iterator into the end iterator, so the loop stops
    // normally and only the check after it tells an error from a complete listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return failf("list network interfaces in {}: {}", root_.string(), systemErrorText(ec));
    std::ranges::sort(names);
    return names;
  }

  static bool hasWirelessEntry(const fs::path& dir) {
    return entryExists(dir / "wireless") || entryExists(dir / "phy80211");
  }

  static bool isBridgeOrTunnel(const fs::path& dir) {
    return entryExists(dir / "bridge") || entryExists(dir / "tun_flags");
  }

  static bool enabled(const fs::path& dir) {
    std::string flags = readFirstLine(dir / "flags");
    std::uint64_t value = 0;
    try {
      // Base 0 accepts the 0x prefix: "0x1003" has bit 0 set and counts as enabled, "0x1002" does
      // not. Empty or non-numeric text throws and counts as disabled.
      value = std::stoull(flags, nullptr, 0);
    } catch (...) {
      return false;
    }
    return (value & kFlagUp) != 0;
  }

  fs::path root_;
};

}  // namespace

std::unique_ptr<NetworkAdapterSource> makeSysfsNetworkAdapterSource(std::string netRoot) {
  return std::make_unique<SysfsNetworkAdapterSource>(fs::path(std::move(netRoot)));
}

std::unique_ptr<NetworkAdapterSource> makeHostNetworkAdapterSource() {
  return makeSysfsNetworkAdapterSource("/sys/class/net");
}

}  // namespace pelira
