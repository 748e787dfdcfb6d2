// Windows: a file in the folder held open without delete sharing, as a running
// VirtualBox holds its disks.
#include <windows.h>

#include "support/utf8_fs.hpp"
#include "undeletable_folder.hpp"

namespace pelira::testing {

namespace fs = pelira::testing::utf8fs;

UndeletableFolder::UndeletableFolder(const fs::path& folder) : folder_(folder) {
  file_ = folder_ / "held.vdi";
  HANDLE file =
      ::CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = file;
  active_ = true;
}

UndeletableFolder::~UndeletableFolder() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace pelira::testing
