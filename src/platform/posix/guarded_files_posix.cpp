#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop_user.hpp"
#include "platform/environment_variables.hpp"
#include "platform/guarded_files.hpp"
#include "support/posix_path.hpp"
#include "support/text.hpp"

namespace pelira {
namespace {

constexpr mode_t kAdminOnlyDir = 0755;

// The accounts besides root that may write where we write: the one we run as and the
// person who started us through sudo or pkexec.
struct TrustedAccounts {
  std::optional<DesktopUser> starter = desktopUser(*makeHostEnvironmentVariables());

  bool owns(uid_t uid) const {
    return uid == 0 || uid == ::geteuid() || uid == ::getuid() || (starter && uid == starter->uid);
  }

  // A group write right is harmless when the group is root's or a trusted user's own
  // private group with no other member.
  bool ownsGroup(gid_t gid) const {
    if (gid == 0) return true;
    if (starter && privateGroupOf(gid, starter->gid, starter->name)) return true;
    const passwd* self = ::getpwuid(::geteuid());
    return self != nullptr && privateGroupOf(gid, self->pw_gid, self->pw_name);
  }

 private:
  static bool privateGroupOf(gid_t gid, gid_t userGid, std::string_view userName) {
    if (gid != userGid) return false;
    const struct group* members = ::getgrgid(gid);
    if (members == nullptr) return false;
    for (char** m = members->gr_mem; *m != nullptr; ++m) {
      if (std::string_view(*m) != userName) return false;
    }
    return true;
  }
};

// Who besides the trusted accounts may write into a folder with this status, or "".
std::string otherWriters(const struct stat& st) {
  const TrustedAccounts trusted;
  if (!trusted.owns(st.st_uid)) return fmt::format("its owner (uid {})", st.st_uid);
  if ((st.st_mode & S_IWOTH) != 0) return "every user";
  if ((st.st_mode & S_IWGRP) != 0 && !trusted.ownsGroup(st.st_gid)) {
    return fmt::format("the members of group {}", st.st_gid);
  }
  return "";
}

// The reason a level could not be made, "" when it was made or is a folder already.
std::string makeLevel(const std::string& level) {
  if (::mkdir(level.c_str(), kAdminOnlyDir) == 0) {
    // mkdir's mode passes through the umask, which may have left group or others write.
    return ::chmod(level.c_str(), kAdminOnlyDir) == 0 ? "" : systemErrorText(errno);
  }
  if (errno != EEXIST) return systemErrorText(errno);
  struct stat st {};
  if (::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";
  return systemErrorText(ENOTDIR);
}

struct OpenMode {
  int flags = 0;
  const char* stdioMode = "";
};

std::optional<OpenMode> parseMode(std::string_view mode) {
  if (mode == "rb") return OpenMode{O_RDONLY, "rb"};
  if (mode == "wb") return OpenMode{O_WRONLY | O_CREAT | O_TRUNC, "wb"};
  if (mode == "ab") return OpenMode{O_WRONLY | O_CREAT | O_APPEND, "ab"};
  if (mode == "wbx") return OpenMode{O_WRONLY | O_CREAT | O_EXCL, "wb"};
  return std::nullopt;
}

}  // namespace

Status ensureGuardedDir(const std::string& path) {
  if (path.empty()) return fail("dir path is empty");
  const std::string cleaned = posixpath::clean(path);
  std::vector<std::string> missing;
  for (std::string level = cleaned;; level = posixpath::dir(level)) {
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0) break;
    missing.push_back(level);
    if (level == posixpath::dir(level)) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto reason = makeLevel(*it); !reason.empty()) {
      return failf("create dir {}: {}", path, reason);
    }
  }
  struct stat st {};
  if (::stat(cleaned.c_str(), &st) != 0) {
    return failf("create dir {}: {}", path, systemErrorText(errno));
  }
  if (!S_ISDIR(st.st_mode)) return failf("create dir {}: {}", path, systemErrorText(ENOTDIR));
  if (auto who = otherWriters(st); !who.empty()) {
    return failf(
        "folder {} can be written by {}, not only by the administrators and you; choose another "
        "folder or take away their right to write there",
        path, who);
  }
  return {};
}

Result<FilePtr> openGuardedFile(const std::string& path, const char* mode) {
  const auto parsed = parseMode(mode);
  if (!parsed) return failf("open {}: unsupported mode {}", path, mode);
  const int fd = ::open(path.c_str(), parsed->flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return failf("open {}: is a symbolic link", path);
    return failf("open {}: {}", path, systemErrorText(errno));
  }
  std::FILE* file = ::fdopen(fd, parsed->stdioMode);
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return failf("open {}: {}", path, systemErrorText(err));
  }
  return FilePtr(file);
}

Result<HeldFile> HeldFile::hold(const std::string& path) {
  // Non-blocking: a FIFO in its place must not hang us; nothing is read through it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return failf("hold {}: is a symbolic link", path);
    return failf("hold {}: {}", path, systemErrorText(errno));
  }
  HeldFile held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failf("hold {}: {}", path, systemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failf("hold {}: not a regular file", path);
  if (!TrustedAccounts().owns(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return failf("hold {}: other accounts can change it", path);
  }
  return held;
}

void HeldFile::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace pelira
