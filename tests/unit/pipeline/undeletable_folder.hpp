#pragma once
// Makes a folder's contents impossible to delete until the guard ends, the way each
// platform can (its vm_removal_*_test.cpp says how).

#include <filesystem>

namespace pelira::testing {

class UndeletableFolder {
 public:
  explicit UndeletableFolder(const std::filesystem::path& folder);
  ~UndeletableFolder();
  UndeletableFolder(const UndeletableFolder&) = delete;
  UndeletableFolder& operator=(const UndeletableFolder&) = delete;
  // False where this host offers no way; the test is then skipped.
  bool active() const { return active_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  void* handle_ = nullptr;  // Windows: the open file that holds the folder
  bool active_ = false;
};

}  // namespace pelira::testing
