#pragma once
// Folders and files the administrator process writes in places a user chose. Another
// account that can write there could plant a link that turns our write onto a system
// file, or swap an installer between its check and its run; these make sure it cannot.

#include <cstdint>
#include <string>

#include "support/error.hpp"
#include "support/scoped.hpp"

namespace pelira {

// Creates the missing levels of path, each writable by the administrators only (POSIX:
// mode 0755 whatever the umask; Windows: a protected list granting Administrators and
// SYSTEM full control and Users read), then checks the folder itself. Fails with
// "create dir <path>: <reason>" or, for a folder another account can write to,
// "folder <path> can be written by <who>, not only by the administrators and you; choose
// another folder or take away their right to write there".
Status ensureGuardedDir(const std::string& path);

// fopen with mode "rb", "wb", "ab" or "wbx" ("x": the file must not exist yet), but
// never through a symbolic link or junction at the last component. New files get the
// mode fopen gives them. Fails with
// "open <path>: <reason>"; a link reads "open <path>: is a symbolic link".
Result<FilePtr> openGuardedFile(const std::string& path, const char* mode);

// Whether only the administrators (and this user) can change what runs as `path`: a
// regular file of theirs that no one else can write, in folders no one else can write,
// reached without links (a link at the file itself is followed when its folder passes, and
// its target must pass too). Fails with "program <path>: <reason>".
Status checkTrustedProgram(const std::string& path);

// A program file held from its check until its run has ended: on Windows no one can
// write, rename or delete it meanwhile; on POSIX it is checked to be a regular file that
// only its owner, root or this user, can write. Fails with "hold <path>: <reason>".
class HeldFile {
 public:
  static Result<HeldFile> hold(const std::string& path);

  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

 private:
  explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;

  std::intptr_t handle_ = -1;
};

}  // namespace pelira
