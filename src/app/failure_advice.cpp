#include "app/failure_advice.hpp"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

namespace pelira {

namespace {

using Texts = std::initializer_list<std::string_view>;

// A cause is recognised by any of its marks: whole phrases or VirtualBox status codes as
// printed, never single words. Where the same phrase means different things in different
// places, the rule also needs one of its context marks.
struct Rule {
  std::string_view code;
  Texts marks;
  Texts context;  // empty: anywhere
  std::string_view headline;
  std::string_view advice;
  std::string_view imageHeadline = {};  // when the image host is the one that failed
};

constexpr std::string_view kDownloadContext = "Get \"";

// First match wins, so the more specific causes come first: Hyper-V before "VT-x is not
// available" (both can appear in one chain), a full disk before a failed write.
const auto& rules() {
  static const std::array<Rule, 22> table{{
      {"run-in-progress",
       {"another install or uninstall is already running"},
       {},
       "已有安装或卸载正在进行",
       "请等它结束后再试。"},
      {"preflight-failed",
       {"安装前检查未通过："},
       {},
       "安装前检查未通过",
       "请按详细信息中列出的问题逐项处理后重试。"},
      {"not-administrator",
       {"当前操作需要管理员权限"},
       {},
       "需要管理员权限",
       "请右键点击程序，选择“以管理员身份运行”后重试（Linux 上请用 sudo 运行）。"},
      {"folder-writable-by-others",
       {"not only by the administrators and you"},
       {},
       "所选文件夹可被其他用户修改",
       "为了安全，请选择其他文件夹，或收回其他用户对该文件夹的写入权限后重试。"},
      {"disk-full",
       {"no space left on device", "there is not enough space on the disk", "(VERR_DISK_FULL)",
        "does not fit on the volume of", "Host system reported disk full"},
       {},
       "磁盘空间不足",
       "请清理磁盘空间，或选择剩余空间更多的文件夹，也可以把数据盘设小一些，然后重试。"},
      {"folder-not-writable",
       {"permission denied", "access is denied", "read-only file system",
        "operation not permitted"},
       {"create dir ", "create app path failed", "create vm disk path failed"},
       "无法在所选位置创建文件夹",
       "请选择本程序有权写入的文件夹，或以管理员身份运行后重试。"},
      {"hyper-v",
       {"(VERR_NEM_VM_CREATE_FAILED)", "WHvCapabilityCodeHypervisorPresent is FALSE",
        "(VERR_SUPDRV_NO_RAW_MODE_HYPER_V_ROOT)", "(VERR_NEM_MISSING_KERNEL_API)"},
       {},
       "硬件虚拟化被 Hyper-V 占用",
       "请在“启用或关闭 Windows 功能”中打开“Windows 虚拟机监控程序平台”后重启；或关闭 Hyper-V "
       "相关功能后重启电脑（这会影响 WSL2 和 Docker）。"},
      {"virtualization-in-use",
       {"(VERR_VMX_IN_VMX_ROOT_MODE)", "(VERR_SVM_IN_USE)"},
       {},
       "硬件虚拟化被其他虚拟化软件占用",
       "请关闭 KVM、QEMU 等正在运行的虚拟机软件（或卸载 kvm_intel/kvm_amd 模块）后重试。"},
      {"virtualization-disabled",
       {"(VERR_VMX_MSR_ALL_VMX_DISABLED)", "(VERR_VMX_MSR_VMX_DISABLED)", "(VERR_SVM_DISABLED)",
        "(VERR_VMX_MSR_LOCKING_FAILED)"},
       {},
       "硬件虚拟化未开启",
       "请在电脑的 BIOS/UEFI 设置中开启 Intel VT-x 或 AMD-V（SVM），保存后重启电脑再安装。"},
      {"virtualization-missing",
       {"(VERR_VMX_NO_VMX)", "(VERR_SVM_NO_SVM)"},
       {},
       "处理器没有可用的硬件虚拟化",
       "这台电脑无法运行节点虚拟机；如果它本身是虚拟机，请在宿主机上开启嵌套虚拟化，否则请换一台"
       "支持 VT-x 或 AMD-V 的电脑。"},
      {"driver-unsigned",
       {"You must sign these kernel modules", "System is running in Secure Boot mode"},
       {},
       "安全启动阻止了 VirtualBox 驱动",
       "请按 VirtualBox 的提示登记它的签名密钥（MOK）并重启电脑，或在 BIOS 中关闭安全启动后重试。"},
      {"driver-not-loaded",
       {"vboxdrv kernel module is not loaded", "(VERR_VM_DRIVER_NOT_INSTALLED)",
        "Kernel driver not installed", "Driver is probably stuck stopping/starting",
        "VirtualBox kernel driver not", "(VERR_SUPDRV_COMPONENT_NOT_FOUND)", "VBoxHardening.log"},
       {},
       "VirtualBox 驱动没有加载",
       "请重启电脑后再安装；重启后仍然失败，请修复或重新安装 VirtualBox（Linux 上以 root 运行 "
       "/sbin/vboxconfig）。"},
      {"virtualbox-service",
       {"Failed to create the VirtualBox object!", "Failed to create a session object!",
        "CO_E_SERVER_EXEC_FAILURE", "The VBoxSDS windows service"},
       {},
       "VirtualBox 后台服务没有启动",
       "请关闭所有 VirtualBox 窗口，在任务管理器中结束 VBoxSVC.exe 后重试；仍然失败请修复 "
       "VirtualBox 安装。"},
      {"session-locked",
       {"is already locked for a session", "is already locked by a session", "while it is locked"},
       {},
       "虚拟机正被其他程序使用",
       "请关闭 VirtualBox 管理器等正在使用该虚拟机的程序，稍等一分钟后重试；仍然失败请重启电脑。"},
      {"guest-not-ready",
       {"guest additions not ready within", "The guest execution service is not ready (yet)"},
       {},
       "虚拟机启动后没有就绪",
       "请重新运行安装，已完成的步骤会跳过；多次失败请确认电脑内存充足且开启了硬件虚拟化。"},
      {"guest-command-timeout",
       {"guest command timed out after"},
       {},
       "虚拟机初始化超时",
       "请重新运行安装，已完成的步骤会跳过。"},
      {"guest-login-refused",
       {"guest refused the login of user"},
       {},
       "虚拟机拒绝了登录",
       "虚拟机的登录密码与本程序的设置不一致；请检查 PELIRA_VM_PASSWORD 设置，或卸载后重新安装。"},
      {"checksum-mismatch",
       {"md5 mismatch, expect"},
       {},
       "下载的文件校验失败",
       "文件在传输中损坏或不完整，请重试；多次失败请检查代理或安全软件是否改动了下载内容。"},
      {"tls-failure",
       {"SSL certificate problem", "SSL connect error", "a security error occurred",
        "SSL peer certificate"},
       {kDownloadContext},
       "无法与下载服务器建立安全连接",
       "请确认电脑的日期和时间正确，并检查代理或安全软件是否拦截了 HTTPS 连接。"},
      {"download-timeout",
       {"Operation timed out after", "the operation timed out"},
       {kDownloadContext},
       "下载超时",
       "网络太慢或不稳定，请检查网络后重试；已下载完成的部分不会重新下载。"},
      {"host-unreachable",
       {"Could not resolve host", "Could not resolve proxy", "Failed to connect to",
        "Couldn't connect to server", "Could not connect to server", "Connection timed out after",
        "Resolving timed out after", "Connection reset by peer", "Empty reply from server",
        "the server name or address could not be resolved",
        "a connection with the server could not be established",
        "the connection with the server was terminated abnormally"},
       {kDownloadContext},
       "无法连接下载服务器",
       "请检查网络连接或代理设置后重试。",
       "无法连接镜像服务器"},
      {"server-error",
       {"unexpected HTTP status"},
       {kDownloadContext},
       "下载服务器返回了错误",
       "服务器暂时无法提供文件，请稍后重试；一直出现时请联系技术支持。",
       "镜像服务器返回了错误"},
  }};
  return table;
}

bool containsAny(std::string_view text, Texts marks) {
  for (std::string_view mark : marks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The image host is the one people are told about; every other download comes from
// VirtualBox's or Microsoft's servers.
bool aboutTheImage(std::string_view chain) {
  return chain.starts_with("download manifest") || chain.starts_with("download vm image");
}

}  // namespace

FailureAdvice adviseOnFailure(std::string_view errorChain) {
  for (const Rule& rule : rules()) {
    if (!containsAny(errorChain, rule.marks)) continue;
    if (rule.context.size() != 0 && !containsAny(errorChain, rule.context)) continue;
    FailureAdvice advice{std::string(rule.code), std::string(rule.headline),
                         std::string(rule.advice)};
    if (!rule.imageHeadline.empty() && aboutTheImage(errorChain)) {
      advice.code = fmt::format("image-{}", rule.code);
      advice.headline = std::string(rule.imageHeadline);
    }
    return advice;
  }
  return {"unknown", "操作没有完成",
          "请查看详细信息和安装日志（install.log）；问题仍然存在时，请把日志发给技术支持。"};
}

std::string failureLogLine(std::string_view what, const FailureAdvice& advice) {
  return fmt::format("{}失败：{}。{}", what, advice.headline, advice.advice);
}

}  // namespace pelira
