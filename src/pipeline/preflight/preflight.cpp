#include "pipeline/preflight/preflight.hpp"

#include <fmt/ranges.h>
#include <filesystem>
#include <system_error>

#include "pipeline/install_record.hpp"
#include "pipeline/preflight/image_size.hpp"
#include "pipeline/preflight/vbox_version.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_sizing.hpp"
#include "platform/host_path.hpp"
#include "support/parse_int.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace {

namespace fs = std::filesystem;

// The image host's part of the check, all its requests together, is not worth a long wait:
// the install itself retries for real.
constexpr std::chrono::seconds kImageHostTime{10};
constexpr double kBytesPerGB = 1024.0 * 1024 * 1024;

using Findings = std::vector<PreflightFinding>;

void error(Findings& out, std::string code, std::string message) {
  out.push_back({"error", std::move(code), std::move(message)});
}

void warning(Findings& out, std::string code, std::string message) {
  out.push_back({"warning", std::move(code), std::move(message)});
}

std::string gigabytes(double bytes) {
  return fmt::format("{:.1f} GB", bytes / kBytesPerGB);
}

// The nearest level of path that exists, and whether it is a folder.
struct Existing {
  std::string path;
  bool folder = false;
};

Existing nearestExisting(std::string path) {
  for (;;) {
    std::error_code ec;
    const auto status = fs::status(fsPath(path), ec);
    if (!ec && fs::exists(status)) return {path, fs::is_directory(status)};
    std::string parent = hostpath::dir(path);
    if (parent == path) return {path, false};
    path = std::move(parent);
  }
}

// The folder, or where it will be made, must let us create in it; nothing is created.
// Returns the existing folder whose volume it lands on, empty when it cannot be used.
std::string checkFolder(Findings& out, HostFacts& facts, const std::string& path,
                        std::string_view what, std::string_view code) {
  const Existing existing = nearestExisting(path);
  if (!existing.folder) {
    error(
        out, std::string(code),
        fmt::format("{}「{}」无法创建：「{}」不是文件夹，请换一个目录", what, path, existing.path));
    return {};
  }
  if (!facts.canCreateIn(existing.path)) {
    error(out, std::string(code),
          fmt::format("{}「{}」没有写入权限，请换一个目录或以管理员身份运行", what, path));
    return {};
  }
  return existing.path;
}

// Only what the volume can never hold is refused; a growing disk may outgrow the free
// space, as it fills only as the guest writes. A recorded installation is not checked
// again, as the install does not: its fixed disk has taken its room by now.
void checkDataDiskSpace(Findings& out, SystemInfo& system, const std::string& folder,
                        const PreflightInput& input, const std::string& appPath) {
  auto size = parseLeadingInt(input.vmDiskSizeGB);
  if (!size || *size <= 0) return;  // 0 is sized from the free space
  if (fileExists(hostpath::join(appPath, std::string(kInstallRecordName)))) return;
  auto free = system.freeBytes(folder);
  auto total = system.totalBytes(folder);
  if (!free || !total) return;
  const VolumeSpace space{.freeBytes = *free, .totalBytes = *total};
  if (!checkDataDiskFits(*size, input.preFormat, space, folder)) {
    if (input.preFormat && fitsInBytes(*size, *total)) {
      error(out, "disk-space",
            fmt::format("存储目录所在磁盘空间不足：预先分配的数据盘需要 {} GB，仅剩 {}，"
                        "请减小磁盘大小、不预先分配或换一个目录",
                        *size, gigabytes(static_cast<double>(*free))));
    } else {
      error(out, "disk-space",
            fmt::format("存储目录所在磁盘容量不足：数据盘需要 {} GB，整个磁盘只有 {}，"
                        "请减小磁盘大小或换一个目录",
                        *size, gigabytes(static_cast<double>(*total))));
    }
    return;
  }
  if (!fitsInBytes(*size, *free)) {
    warning(out, "disk-space-growing",
            fmt::format("存储目录所在磁盘仅剩 {}，小于数据盘的 {} GB：数据盘随使用增长，"
                        "写满前请清理磁盘或换一个目录",
                        gigabytes(static_cast<double>(*free)), *size));
  }
}

void checkImage(Findings& out, PreflightHost& host, const Settings& settings,
                const std::string& workFolder, const std::string& appPath) {
  auto room =
      imageRoomNeeded(ImageRoomQuery{.baseURL = settings.ImageBaseURL,
                                     .manifestName = settings.ManifestName,
                                     .imageName = settings.ImageName,
                                     .imageDir = hostpath::join(appPath, "vmimage"),
                                     .deadline = host.imageHost.clock().now() + kImageHostTime},
                      host.imageHost, host.download);
  if (!room) {
    error(out, "image-host",
          fmt::format("无法连接镜像服务器，请检查网络后重试（{}）", room.error().message()));
    return;
  }
  if (!room->untold.empty()) {
    warning(out, "image-size-unknown",
            fmt::format("镜像服务器没有告知 {} 个文件的大小（{}），所需空间未计入检查",
                        room->untold.size(), fmt::join(room->untold, "、")));
  }
  if (workFolder.empty() || room->bytes == 0) return;
  auto free = host.system.freeBytes(workFolder);
  if (!free || *free >= room->bytes) return;
  warning(out, "image-space",
          fmt::format("工作目录所在磁盘空间可能不足：镜像需要 {}，仅剩 {}，下载可能失败，"
                      "请清理磁盘或换一个目录",
                      gigabytes(static_cast<double>(room->bytes)),
                      gigabytes(static_cast<double>(*free))));
}

// A PC sold with 4 GB reports a little less: the machine then runs, only slowly.
void checkMemory(Findings& out, HostFacts& facts) {
  auto memory = facts.physicalMemoryBytes();
  if (!memory) return;
  const std::uint64_t minimum = std::uint64_t(vmsize::kMinMemoryMB) * 1024 * 1024;
  if (*memory >= minimum) return;
  warning(out, "memory",
          fmt::format("内存偏少：本机共 {}，虚拟机需要 {}，可能运行很慢",
                      gigabytes(static_cast<double>(*memory)),
                      gigabytes(static_cast<double>(minimum))));
}

void checkVirtualization(Findings& out, HostFacts& facts) {
  auto found = facts.virtualization();
  if (!found || found->available) return;
  if (found->hypervisorPresent) {
    warning(out, "virtualization-held",
            "硬件虚拟化被其他虚拟化软件（如 Hyper-V）占用，虚拟机可能很慢或无法启动；"
            "建议关闭它后重启电脑");
    return;
  }
  error(out, "virtualization",
        "处理器的硬件虚拟化（VT-x/AMD-V）不可用，请在 BIOS/UEFI 设置中开启后重试");
}

void checkVirtualBoxVersion(Findings& out, ProcessRunner& runner, const std::string& tool) {
  std::error_code ec;
  if (tool.empty() || !fs::exists(fsPath(tool), ec)) return;  // the install brings its own
  VBoxResult result = VBoxManage(runner, tool).run({"--version"}, Output::out());
  const auto version = result.ok() ? parseVBoxVersion(result.text) : std::nullopt;
  if (!version) {
    warning(out, "virtualbox-version-unknown",
            "无法读取已安装 VirtualBox 的版本，若安装失败请先升级 VirtualBox");
    return;
  }
  if (*version >= kOldestGuestExeVersion) return;
  error(
      out, "virtualbox-too-old",
      fmt::format("已安装的 VirtualBox {} 版本过旧，需要 {} 或更高版本，请先升级或卸载 VirtualBox",
                  versionText(*version), versionText(kOldestGuestExeVersion)));
}

}  // namespace

std::vector<PreflightFinding> runPreflight(const PreflightInput& input, PreflightHost& host,
                                           const Settings& settings) {
  Findings out;
  const std::string appPath = input.appPath.empty() ? settings.DefaultAppPath : input.appPath;
  const std::string diskPath =
      input.vmDiskPath.empty() ? hostpath::join(appPath, "vmdata") : input.vmDiskPath;

  const std::string workFolder = checkFolder(out, host.facts, appPath, "工作目录", "work-folder");
  const std::string diskFolder =
      checkFolder(out, host.facts, diskPath, "存储目录", "storage-folder");
  if (!diskFolder.empty()) checkDataDiskSpace(out, host.system, diskFolder, input, appPath);
  checkImage(out, host, settings, workFolder, appPath);
  checkMemory(out, host.facts);
  checkVirtualization(out, host.facts);
  checkVirtualBoxVersion(out, host.runner, settings.VBoxManagePath);
  return out;
}

bool hasPreflightError(const std::vector<PreflightFinding>& findings) {
  for (const auto& f : findings) {
    if (f.level == "error") return true;
  }
  return false;
}

std::string preflightRefusal(const std::vector<PreflightFinding>& findings) {
  std::string text = kPreflightRefusalTitle;
  for (const auto& f : findings) {
    if (f.level == "error") text += "\n" + f.message;
  }
  return text;
}

}  // namespace pelira
