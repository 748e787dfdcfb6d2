#pragma once
// Reading `showvminfo --machinereadable` and judging an existing machine by it.

#include <string>
#include <string_view>

namespace pelira {

// Where the image leaves room for the data disk: controller "SATA", port 1, device 0, as
// the description names the slot.
inline constexpr std::string_view kDataDiskSlot = "SATA-1-0";

// What the import step reads from a machine's description; a field is empty when its
// line is missing.
struct VmInfo {
  std::string cfgFile;        // the settings file, unescaped
  std::string state;          // VMState, e.g. "poweroff", "running", "aborted"
  std::string dataDisk = {};  // the medium in the data-disk slot, unescaped; "none" when empty
  friend bool operator==(const VmInfo&, const VmInfo&) = default;
};

// The last CfgFile=, VMState= and "SATA-1-0"= lines of the description. Quotes at both
// ends are removed and VirtualBox's escaping undone ("\\" and "\""), so Windows paths
// come back with single backslashes.
VmInfo parseVmInfo(std::string_view machineReadable);

// Whose rules decide what a path means: folder separators and letter case.
enum class PathRules { Posix, Windows };

// The rules of the host this program is built for.
PathRules hostPathRules();

// The folder part of `path`, cleaned, by `rules`.
std::string folderOf(std::string_view path, PathRules rules);

// Whether two paths are the same once cleaned by `rules`; Windows ignores the letter
// case, POSIX does not.
bool samePath(std::string_view a, std::string_view b, PathRules rules);

// samePath, for folders.
bool sameFolder(std::string_view a, std::string_view b, PathRules rules);

// Whether the description names `diskPath` in the data-disk slot (same file by `rules`).
bool hasDataDisk(const VmInfo& info, std::string_view diskPath, PathRules rules);

// Whether a registered machine can stay: its settings file lies in `machineFolder` and
// its state is neither "aborted" (whole word) nor anything containing "inaccessible"
// (both in any letter case).
bool isHealthyVm(const VmInfo& info, std::string_view machineFolder, PathRules rules);

}  // namespace pelira
