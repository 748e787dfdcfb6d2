#include "vbox/disk_cleanup.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

// A line with its line feed must fit in this many bytes.
constexpr std::size_t kMaxLineBytes = 65536;

void setField(VMDisk& disk, std::string_view key, std::string_view value) {
  std::string* field = nullptr;
  if (key == "Parent UUID") {
    field = &disk.ParentUUID;
  } else if (key == "State") {
    field = &disk.State;
  } else if (key == "Type") {
    field = &disk.Type;
  } else if (key == "Location") {
    field = &disk.Location;
  } else if (key == "Storage format") {
    field = &disk.StorageFormat;
  } else if (key == "Capacity") {
    field = &disk.Capacity;
  } else if (key == "Encryption") {
    field = &disk.Encryption;
  }
  if (field != nullptr) *field = std::string(value);
}

// The first error line VBoxManage printed, without its program prefix; the Details and
// Context lines only repeat codes.
std::string refusalReason(std::string_view stderrText) {
  constexpr std::string_view kMarker = "error: ";
  std::size_t pos = 0;
  while (pos < stderrText.size()) {
    std::size_t end = stderrText.find('\n', pos);
    if (end == std::string_view::npos) end = stderrText.size();
    std::string_view line = trimAsciiSpace(stderrText.substr(pos, end - pos));
    pos = end + 1;
    const std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    std::string_view message = line.substr(at + kMarker.size());
    if (message.starts_with("Details:") || message.starts_with("Context:")) continue;
    return std::string(message);
  }
  return "no reason given";
}

}  // namespace

Result<std::vector<VMDisk>> parseVMHDDOutput(std::string_view listing) {
  std::vector<VMDisk> disks;
  std::optional<VMDisk> open;
  std::size_t pos = 0;
  while (pos < listing.size()) {
    std::size_t end = listing.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? listing.size() : end + 1;
    if (end == std::string_view::npos) end = listing.size();
    std::string_view raw = listing.substr(pos, end - pos);
    pos = next;
    // The limit counts the line feed, present or not.
    if (raw.size() + 1 > kMaxLineBytes) {
      return failf("error reading HDD output: line longer than {} bytes", kMaxLineBytes);
    }
    std::string_view line = trimAsciiSpace(raw);
    if (line.empty()) {
      if (open) disks.push_back(std::move(*open));
      open.reset();
      continue;
    }
    std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view key = trimAsciiSpace(line.substr(0, sep));
    std::string_view value = trimAsciiSpace(line.substr(sep + 2));
    if (key == "UUID") {
      // A record never closed by an empty line is dropped in favour of the new one.
      open = VMDisk{};
      open->UUID = std::string(value);
    } else if (open) {
      setField(*open, key, value);
    }
  }
  if (open) disks.push_back(std::move(*open));
  return disks;
}

Status deleteVMDisk(const VBoxManage& tool, const VMDisk& disk, Logger* log) {
  VBoxResult result =
      tool.run({"closemedium", "disk", disk.UUID, "--delete"}, Output::out().withStderrCaptured());
  if (!result.ok()) {
    // Still registered, perhaps to another machine whose disk is only out of reach for now
    // (a drive not mounted, a share offline): its file may be that machine's data.
    if (log != nullptr) {
      log->errorf("failed to delete disk: {}", result.error().message());
      if (!disk.Location.empty()) {
        log->warnf("kept disk file {}: closing medium {} was refused: {}", disk.Location, disk.UUID,
                   refusalReason(result.err));
      }
    }
    return result.status;
  }
  if (!disk.Location.empty()) {
    // VirtualBox has deleted the file itself; this only catches a file it left. The path
    // is as `list hdds` printed it, so on Windows a character outside the ANSI code page
    // reads "?", which names no file: nothing else can be hit.
    std::error_code ignored;
    std::filesystem::remove(fsPath(disk.Location), ignored);
  }
  return {};
}

Status VBoxDeleteInaccessibleDisks(const VBoxManage& tool, Logger* log) {
  VBoxResult listed = tool.run({"list", "hdds"}, Output::out());
  if (!listed.ok()) return wrap("failed to list disks", listed.error());
  auto disks = parseVMHDDOutput(listed.text);
  if (!disks) return wrap("failed to parse VM HDD output", disks.error());
  for (const VMDisk& disk : *disks) {
    if (disk.State != "inaccessible") continue;
    // Already logged; one stuck disk must not keep the others registered.
    (void)deleteVMDisk(tool, disk, log);
  }
  return {};
}

}  // namespace pelira
