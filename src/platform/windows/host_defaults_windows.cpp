#include "platform/host_defaults.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace pelira {

std::string hostDefaultAppPath() {
  return R"(C:\ProgramData\PeliraCloud)";
}

std::string hostVBoxManagePath() {
  return R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)";
}

std::string systemToolPath(std::string_view name) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length > 0 && length < folder.size()) {
    folder.resize(length);
  } else {
    // The call does not fail on a working system; even then PATH is not the answer.
    folder = L"C:\\Windows\\System32";
  }
  return fromWide(folder) + "\\" + std::string(name) + ".exe";
}

std::string_view hostOsName() {
  return "windows";
}

}  // namespace pelira
