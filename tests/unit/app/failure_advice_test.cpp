/*
 * Checks how the text of a failed run is turned into a code, a headline and a piece of advice for
 * the user. A table pairs error chains with the code and headline they have to give, and one loop
 * sends each chain through adviseOnFailure and compares the result. The last rows hold chains with
 * familiar words that must still end as unknown. A second test passes such a result on to
 * failureLogLine and fixes the finished log sentence. The table is constant and its rows don't
 * depend on each other, so a new row can go anywhere.
 */
#include "app/failure_advice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

// One row: an input chain and the two results it has to give. Rows that share a code share its
// headline, so a reworded headline has to be changed in each of them. Some chains hold more than
// one telling phrase, and the row settles which one wins: "VT-x is not available" gives
// virtualization-missing, but after VERR_NEM_MISSING_KERNEL_API it gives hyper-v, and a failed
// connection inside a failed pre-install check gives preflight-failed.
struct Case {
  const char* chain;  // as a failed run returns it: our wrappers around the tool's own text
  // Depends on the text around the tool's words too: a failed connection is image-host-unreachable
  // for the manifest but host-unreachable for the VirtualBox installer, and "permission denied" is
  // folder-not-writable under "create app path failed" but unknown under "read existing config".
  const char* code;
  // Holds no closing full stop, as failureLogLine puts one between the headline and the advice.
  const char* headline;
};

// Real chains: ours as the steps build them, VirtualBox's as users have pasted them.
const Case kCases[] = {
    {"download manifest: Get \"http://127.0.0.1:1/zrvm1.ova.md5\": Failed to connect to "
     "127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
     "image-host-unreachable", "无法连接镜像服务器"},
    {"download manifest: Get \"https://img.pelira.cloud/zrvm1.ova.md5\": Could not resolve host: "
     "img.pelira.cloud",
     "image-host-unreachable", "无法连接镜像服务器"},
    {"download manifest: Get \"https://img.pelira.cloud/zrvm1.ova.md5\": the server name or "
     "address could not be resolved",
     "image-host-unreachable", "无法连接镜像服务器"},
    {"download installer failed: Get \"https://download.virtualbox.org/virtualbox/7.0.14/"
     "VirtualBox-7.0.14-161095-Win.exe\": a connection with the server could not be established",
     "host-unreachable", "无法连接下载服务器"},
    {"Get \"http://127.0.0.1:40123/zrvm1.ova.part03\": Operation timed out after 600000 "
     "milliseconds with 104857600 out of 209715200 bytes received",
     "download-timeout", "下载超时"},
    {"download manifest: Get \"https://img.pelira.cloud/zrvm1.ova.md5\": SSL certificate problem: "
     "certificate has expired",
     "tls-failure", "无法与下载服务器建立安全连接"},
    {"download manifest: Get \"http://127.0.0.1:40123/zrvm1.ova.md5\": unexpected HTTP status 503",
     "image-server-error", "镜像服务器返回了错误"},
    {"download vc++ redistributable failed: Get "
     "\"https://aka.ms/vs/17/release/vc_redist.x64.exe\": "
     "unexpected HTTP status 404",
     "server-error", "下载服务器返回了错误"},
    {"md5 mismatch, expect 0cc175b9c0f1b6a831c399e269772661 got 92eb5ffee6ae2fec3ad71c777531578f",
     "checksum-mismatch", "下载的文件校验失败"},
    {"merged image md5 mismatch, expect 0cc175b9c0f1b6a831c399e269772661 got "
     "92eb5ffee6ae2fec3ad71c777531578f",
     "checksum-mismatch", "下载的文件校验失败"},
    {"merge part /data/pelira/zrvm1.ova.part07: write /data/pelira/zrvm1.ova: no space left on "
     "device",
     "disk-full", "磁盘空间不足"},
    {"write C:\\pelira\\zrvm1.ova.part02: there is not enough space on the disk", "disk-full",
     "磁盘空间不足"},
    {"import vm failed: VBoxManage import failed: exit status 1: 0%...10%...\nProgress state: "
     "VBOX_E_FILE_ERROR\nVBoxManage: error: Appliance import failed\nVBoxManage: error: Could not "
     "create the imported medium '/root/VirtualBox VMs/zrvm1/disk001.vmdk'.\nVBoxManage: error: "
     "VMDK: cannot write allocated data block in '/root/VirtualBox VMs/zrvm1/disk001.vmdk' "
     "(VERR_DISK_FULL)",
     "disk-full", "磁盘空间不足"},
    {"invalid VmDiskSizeGB: 500GB does not fit on the volume of /data: 120GB free for a "
     "pre-allocated disk",
     "disk-full", "磁盘空间不足"},
    {"VBoxManage startvm zrvm1 --type headless failed: exit status 1: Waiting for VM \"zrvm1\" to "
     "power on...\nVBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\nVBoxManage: error: "
     "Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole",
     "virtualization-missing", "处理器没有可用的硬件虚拟化"},
    {"VBoxManage.exe startvm zrvm1 --type headless failed: exit status 1: VBoxManage.exe: error: "
     "Not in a hypervisor partition (HVP=0) (VERR_NEM_NOT_AVAILABLE).\nVBoxManage.exe: error: "
     "VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED).",
     "virtualization-disabled", "硬件虚拟化未开启"},
    {"VBoxManage startvm zrvm1 --type headless failed: exit status 1: VBoxManage: error: AMD-V "
     "is disabled in the BIOS (or by the host OS) (VERR_SVM_DISABLED)",
     "virtualization-disabled", "硬件虚拟化未开启"},
    // Hyper-V's text comes first and "VT-x is not available" follows it: Hyper-V is the cause.
    {"VBoxManage.exe startvm zrvm1 --type headless failed: exit status 1: VBoxManage.exe: error: "
     "VMMR0_DO_NEM_INIT_VM failed: VERR_NEM_MISSING_KERNEL_API (VERR_NEM_MISSING_KERNEL_API).\n"
     "VBoxManage.exe: error: VT-x is not available (VERR_VMX_NO_VMX)",
     "hyper-v", "硬件虚拟化被 Hyper-V 占用"},
    {"VBoxManage.exe startvm zrvm1 --type headless failed: exit status 1: VBoxManage.exe: error: "
     "Call to WHvSetupPartition failed: ERROR_SUCCESS (Last=0xc000000d/87) "
     "(VERR_NEM_VM_CREATE_FAILED)",
     "hyper-v", "硬件虚拟化被 Hyper-V 占用"},
    {"VBoxManage startvm zrvm1 --type headless failed: exit status 1: VBoxManage: error: VT-x is "
     "being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).",
     "virtualization-in-use", "硬件虚拟化被其他虚拟化软件占用"},
    {"list vms failed: exit status 1 (WARNING: The vboxdrv kernel module is not loaded. Either "
     "there is no module available for the current kernel (6.1.0-18-amd64) or it failed to load.)",
     "driver-not-loaded", "VirtualBox 驱动没有加载"},
    {"VBoxManage.exe startvm zrvm1 --type headless failed: exit status 1: VBoxManage.exe: error: "
     "The virtual machine 'zrvm1' has terminated unexpectedly during startup with exit code 1 "
     "(0x1). More details may be available in 'C:\\Users\\me\\VirtualBox "
     "VMs\\zrvm1\\Logs\\VBoxHardening.log'",
     "driver-not-loaded", "VirtualBox 驱动没有加载"},
    {"list vms failed: exit status 1 (VBoxManage.exe: error: Failed to create the VirtualBox "
     "object!\nVBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server "
     "execution failed (extended info not available))",
     "virtualbox-service", "VirtualBox 后台服务没有启动"},
    {"configure vm network failed: VBoxManage modifyvm zrvm1 --nic1 bridged failed: exit status "
     "1: VBoxManage: error: The machine 'zrvm1' is already locked for a session (or being "
     "unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), "
     "component MachineWrap, interface IMachine, callee nsISupports",
     "session-locked", "虚拟机正被其他程序使用"},
    {"delete vm failed: VBoxManage unregistervm zrvm1 --delete failed: exit status 1: "
     "VBoxManage: error: Cannot unregister the machine 'zrvm1' while it is locked",
     "session-locked", "虚拟机正被其他程序使用"},
    {"guest additions not ready within 10m0s", "guest-not-ready", "虚拟机启动后没有就绪"},
    {"guest refused the login of user root on vm zrvm1: check the vm password",
     "guest-login-refused", "虚拟机拒绝了登录"},
    {"当前操作需要管理员权限，请使用“以管理员身份运行”重新启动程序", "not-administrator",
     "需要管理员权限"},
    {"create app path failed: create dir /srv/pelira: permission denied", "folder-not-writable",
     "无法在所选位置创建文件夹"},
    {"create app path failed: folder /srv/pelira can be written by every user, not only by the "
     "administrators and you; choose another folder or take away their right to write there",
     "folder-writable-by-others", "所选文件夹可被其他用户修改"},
    {"安装前检查未通过：\n无法连接镜像服务器，请检查网络后重试（Get "
     "\"http://127.0.0.1:1/zrvm1.ova.md5\": "
     "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server）",
     "preflight-failed", "安装前检查未通过"},
    {"another install or uninstall is already running; wait for it to finish", "run-in-progress",
     "已有安装或卸载正在进行"},
    // Known words in places where they do not tell the cause: no advice is made up.
    {"read existing config: open /srv/pelira/config.json: permission denied", "unknown",
     "操作没有完成"},
    {"guestcontrol probe failed: the operation timed out (exit status 1)", "unknown",
     "操作没有完成"},
    {"VBoxManage import failed: exit status 1: VBoxManage: error: Appliance import failed",
     "unknown", "操作没有完成"},
    {"", "unknown", "操作没有完成"},
};

// A new phrase in adviseOnFailure can capture chains that belong to another code, so the whole
// table has to pass after a change there. For example, a match on "Appliance import failed" could
// take the disk-full row whose chain holds both that line and VERR_DISK_FULL, and would also take
// the row where that line stands without a cause and has to stay unknown.
TEST(FailureAdviceTest, ClassifiesRealErrorChains) {
  for (const Case& c : kCases) {
    // The rows share the same expectation lines, so this trace is what tells which chain failed.
    // EXPECT lets the loop go on, and one run shows all the rows that broke.
    SCOPED_TRACE(c.chain);
    const FailureAdvice advice = adviseOnFailure(c.chain);
    EXPECT_EQ(advice.code, c.code);
    EXPECT_EQ(advice.headline, c.headline);
    // Holds for unknown as well, even for the empty chain: the user is given something to do in
    // each case.
    EXPECT_FALSE(advice.advice.empty());
    // The log line ends with the advice as it is, so the advice has to bring its own full stop.
    EXPECT_TRUE(advice.advice.ends_with("。")) << advice.advice;
  }
}

// The line is the action, "失败：", the headline, "。" and the advice. With "安装" and a guest that
// isn't ready it starts "安装失败：虚拟机启动后没有就绪。" and the advice follows. The table above doesn't compare
// the advice text, so rewording the advice for this code breaks this test alone.
TEST(FailureAdviceTest, LogLineCarriesHeadlineAndAdvice) {
  EXPECT_EQ(failureLogLine("安装", adviseOnFailure("guest additions not ready within 10m0s")),
            "安装失败：虚拟机启动后没有就绪。请重新运行安装，已完成的步骤会跳过；多次失败请确认"
            "电脑内存充足且开启了硬件虚拟化。");
}

}  // namespace
}  // namespace pelira
