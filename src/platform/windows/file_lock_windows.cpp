#include "platform/file_lock.hpp"

#include <windows.h>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {
namespace {

class LockFileHold final : public HeldFileLock {
 public:
  explicit LockFileHold(Handle file) : file_(std::move(file)) {}
  // Closing the handle releases the lock.

 private:
  Handle file_;
};

}  // namespace

Result<std::unique_ptr<HeldFileLock>> tryLockFile(const std::string& path) {
  // Shared for reading and writing: the byte range lock below is what excludes.
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted as the lock file is opened itself, not
  // followed.
  Handle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file) return failf("open lock file {}: {}", path, windowsErrorText(::GetLastError()));
  OVERLAPPED at{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return std::unique_ptr<HeldFileLock>();
    }
    return failf("lock {}: {}", path, windowsErrorText(err));
  }
  return std::unique_ptr<HeldFileLock>(std::make_unique<LockFileHold>(std::move(file)));
}

}  // namespace pelira
