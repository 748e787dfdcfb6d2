/*
 * Holds each task's step keys in run order, which gives steps their number and total, and the
 * labels shown for them.
 */
#include "cli/step_labels.hpp"

#include <map>

namespace pelira {

namespace {

const std::map<std::string, std::string> kInstallLabels{
    {"prepare", "准备环境"},    {"virtualbox", "安装 VirtualBox"}, {"vmimage", "下载虚拟机镜像"},
    {"vmimport", "导入虚拟机"}, {"network", "配置网络"},           {"startvm", "启动虚拟机"},
    {"initvm", "初始化虚拟机"},
};
// Uninstall reuses install's keys with opposite meanings: here "startvm" stops the machine.
const std::map<std::string, std::string> kUninstallLabels{
    {"startvm", "停止虚拟机"},
    {"vmimport", "删除虚拟机"},
};

}  // namespace

const StepOrder& stepOrderOf(CliTask task) {
  static const StepOrder install{
      {"prepare", "virtualbox", "vmimage", "vmimport", "network", "startvm", "initvm"}};
  static const StepOrder uninstall{{"startvm", "vmimport"}};
  return task == CliTask::Install ? install : uninstall;
}

std::string stepLabelOf(CliTask task, const std::string& key) {
  const auto& own = task == CliTask::Install ? kInstallLabels : kUninstallLabels;
  if (auto it = own.find(key); it != own.end()) return it->second;
  // An uninstall step without its own label borrows install's wording before falling back to the
  // key.
  if (auto it = kInstallLabels.find(key); it != kInstallLabels.end()) return it->second;
  return key;
}

}  // namespace pelira
