// POSIX: a read-only folder stops a plain user, the immutable flag stops root.
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.hpp"
#include "undeletable_folder.hpp"

namespace pelira::testing {

namespace fs = std::filesystem;

UndeletableFolder::UndeletableFolder(const fs::path& folder) : folder_(folder) {
  if (::geteuid() != 0) {
    // Deleting an entry needs write permission on its folder. file_ stays empty on this path,
    // which tells the destructor what to undo.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    active_ = true;
    return;
  }
  file_ = folder_ / "held.vdi";
  writeFile(file_, "disk");
  // Where chattr is absent or the file system refuses the flag, active_ stays false and the test
  // can skip itself.
  active_ = std::system(("chattr +i '" + file_.string() + "' 2>/dev/null").c_str()) == 0;
}

UndeletableFolder::~UndeletableFolder() {
  if (!active_) return;
  if (file_.empty()) {
    fs::permissions(folder_, fs::perms::owner_all);
  } else {
    (void)std::system(("chattr -i '" + file_.string() + "'").c_str());
  }
}

}  // namespace pelira::testing
