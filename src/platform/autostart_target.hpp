#pragma once
// What a start-at-boot registration is about: which machine, through which tool, as whom,
// and where its files go.

#include <string>

namespace pelira {

struct AutostartTarget {
  std::string vmName;
  std::string vboxManagePath;  // absolute: the scheduler has no search path of ours
  // Prefixed to every host path the registration writes or reads; "" is the real root.
  std::string root;
  // The account whose VirtualBox registry holds the machine: a user name on Linux, a
  // security identifier (S-1-5-...) on Windows. Only registering needs it.
  std::string account;
  std::string vboxUserHome;  // that account's VirtualBox folder when set for the install
  std::string workDir;       // the installer's working directory, for scratch files
};

}  // namespace pelira
