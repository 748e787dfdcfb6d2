#include "pipeline/vm_info.hpp"

#include "platform/host_path.hpp"
#include "support/posix_path.hpp"
#include "support/text.hpp"
#include "support/windows_path.hpp"

namespace pelira {

namespace {

std::string_view stripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// VirtualBox writes `\` and `"` inside machine-readable strings with a backslash before
// them; a backslash before anything else is kept as it stands.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    out += s[i];
  }
  return out;
}

std::string clean(std::string_view path, PathRules rules) {
  return rules == PathRules::Windows ? windowspath::clean(path) : posixpath::clean(path);
}

}  // namespace

VmInfo parseVmInfo(std::string_view machineReadable) {
  // Slot keys are quoted: "SATA-1-0"="<medium>".
  const std::string dataDiskKey = "\"" + std::string(kDataDiskSlot) + "\"=";
  VmInfo info;
  std::size_t pos = 0;
  while (pos <= machineReadable.size()) {
    std::size_t end = machineReadable.find('\n', pos);
    if (end == std::string_view::npos) end = machineReadable.size();
    std::string_view line = trimAsciiSpace(machineReadable.substr(pos, end - pos));
    pos = end + 1;
    if (line.starts_with("CfgFile=")) {
      info.cfgFile = unescape(stripQuotes(line.substr(8)));
    } else if (line.starts_with("VMState=")) {
      info.state = std::string(stripQuotes(line.substr(8)));
    } else if (line.starts_with(dataDiskKey)) {
      info.dataDisk = unescape(stripQuotes(line.substr(dataDiskKey.size())));
    }
  }
  return info;
}

PathRules hostPathRules() {
  return hostpath::kSeparator == '\\' ? PathRules::Windows : PathRules::Posix;
}

std::string folderOf(std::string_view path, PathRules rules) {
  return rules == PathRules::Windows ? windowspath::dir(path) : posixpath::dir(path);
}

bool samePath(std::string_view a, std::string_view b, PathRules rules) {
  std::string left = clean(a, rules);
  std::string right = clean(b, rules);
  if (rules == PathRules::Windows) return equalsIgnoringCase(left, right);
  return left == right;
}

bool sameFolder(std::string_view a, std::string_view b, PathRules rules) {
  return samePath(a, b, rules);
}

bool hasDataDisk(const VmInfo& info, std::string_view diskPath, PathRules rules) {
  if (info.dataDisk.empty() || info.dataDisk == "none") return false;
  return samePath(info.dataDisk, diskPath, rules);
}

bool isHealthyVm(const VmInfo& info, std::string_view machineFolder, PathRules rules) {
  return sameFolder(folderOf(info.cfgFile, rules), machineFolder, rules) &&
         !containsIgnoringCase(info.state, "inaccessible") &&
         !equalsIgnoringCase(info.state, "aborted");
}

}  // namespace pelira
