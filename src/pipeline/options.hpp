#pragma once
// Settings records, one per step, and the step results. Each record starts with the
// run's logger; a step that needs it fails with "logger is required" when it is null.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "log/logger.hpp"

namespace pelira {

using Seconds = std::chrono::duration<double>;

struct PrepareOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string Uid;
  std::string AppPath;
  std::string VmDiskPath;
  std::string VmDiskSizeGB;
  std::string VmDiskVariant;
};

// The installation record as written to config.json.
struct PrepareResult {
  std::int64_t Uid = 0;
  std::string AppPath;
  std::string VmDiskPath;
  std::int64_t VmDiskSizeGB = 0;
  std::string VmDiskVariant;
  bool NeedReinstall = false;  // kept in the record; no decision uses it
  friend bool operator==(const PrepareResult&, const PrepareResult&) = default;
};

struct VirtualBoxOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VBoxManagePath;
  std::string VBoxInstallerName;
  std::string VBoxUrl;
  std::string VBoxMD5;
  std::string VcRedistURL;
  std::string VBoxWorkDir;
  Seconds DownloadTimeout{0};
  // Where an installer's advice to restart is kept for the done screen; empty: not kept.
  std::string AdviceDir;
};

struct VmImageOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string ImageWorkDir;
  std::string ImageBaseURL;
  std::string ManifestName;
  std::string ImageName;
  Seconds DownloadTimeout{0};
};

struct VmImageResult {
  std::string ImagePath;
};

struct VmImportOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VmImagePath;
  std::string VmName;
  std::string VBoxManagePath;
  std::string DataDir;
  std::int64_t DataDiskSizeGB = 0;
  std::string VmDiskVariant;
};

struct VmNetworkOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VmName;
  std::string VBoxManagePath;
};

struct NetworkResult {
  std::string SelectedNIC;
  std::string Mode;
  bool IsWireless = false;
};

struct VmPowerOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VBoxManagePath;
  std::string VmName;
  Seconds GuestReadyTimeout{0};
  std::string VmUser;
  std::string VmPassword;
};

struct StartVmResult {
  bool AlreadyRunning = false;
};

struct InitVmOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string InitWorkDir;
  Seconds GuestCommandTimeout{0};
  std::string VmName;
  std::string VmUser;
  std::string VmPassword;
  std::string VBoxManagePath;
};

struct InitVmResult {
  std::string NodeID;
};

struct AutostartOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VmName;
  std::string VBoxManagePath;
  std::string AutostartRoot;  // prefixed to the host paths written; "" the real root
  std::string WorkDir;        // the working directory: scratch files and the failure note
};

struct VmRemovalOptions {
  std::shared_ptr<pelira::Logger> Logger;
  std::string VmName;
  std::string VBoxManagePath;
  std::string DataDir;
};

}  // namespace pelira
