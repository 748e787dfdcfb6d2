#pragma once
// An exclusive lock on a file, held through an open handle: it ends when its holder lets
// it go or the process ends however it ends (flock / LockFileEx), so a killed run never
// leaves it behind. Holders in one process exclude each other too.

#include <memory>
#include <string>

#include "support/error.hpp"

namespace pelira {

// The lock while it is held; released when destroyed.
class HeldFileLock {
 public:
  virtual ~HeldFileLock() = default;
};

// Takes the lock on path, creating the file (owner-only) when missing and never following
// a link planted there. nullptr when another holder has it. Fails with
// "open lock file <path>: <why>" or "lock <path>: <why>".
Result<std::unique_ptr<HeldFileLock>> tryLockFile(const std::string& path);

}  // namespace pelira
