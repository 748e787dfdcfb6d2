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
#include <utility>
#include <variant>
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
std::string otherWriters(const struct stat& st, const TrustedAccounts& trusted) {
  if (!trusted.owns(st.st_uid)) return fmt::format("its owner (uid {})", st.st_uid);
  if ((st.st_mode & S_IWOTH) != 0) return "every user";
  if ((st.st_mode & S_IWGRP) != 0 && !trusted.ownsGroup(st.st_gid)) {
    return fmt::format("the members of group {}", st.st_gid);
  }
  return "";
}

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why a folder could not be reached safely.
struct WalkRefusal {
  enum Kind { kSystem, kLink, kOpenAncestor } kind;
  std::string level;   // the level at fault
  std::string detail;  // the system's reason, or who else can write there
};

// The folder `dir` (absolute or relative to the working folder), opened one level at a
// time from the root with O_NOFOLLOW, so that no link at any level (which whoever could
// write beside it might have planted) redirects us; with `create`, missing levels are made
// for the administrators only. A level that an untrusted account can write could have its
// next level swapped under us, unless it is sticky and that next level is trusted's own
// (the /tmp case).
std::variant<Fd, WalkRefusal> openFolderFromRoot(const std::string& dir, bool create) {
  const TrustedAccounts trusted;
  std::string absolute = dir;
  if (!absolute.starts_with('/')) {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return WalkRefusal{WalkRefusal::kSystem, ".", systemErrorText(errno)};
    }
    absolute = posixpath::join(cwd.data(), dir);
  }
  absolute = posixpath::clean(absolute);
  Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return WalkRefusal{WalkRefusal::kSystem, "/", systemErrorText(errno)};
  struct stat folderStat {};
  if (::fstat(folder.get(), &folderStat) != 0) {
    return WalkRefusal{WalkRefusal::kSystem, "/", systemErrorText(errno)};
  }
  std::string reached = "/";
  for (std::size_t start = 1; start < absolute.size();) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string name = absolute.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    const std::string level = posixpath::join(reached, name);
    bool made = false;
    if (create) {
      made = ::mkdirat(folder.get(), name.c_str(), kAdminOnlyDir) == 0;
      if (!made && errno != EEXIST) {
        return WalkRefusal{WalkRefusal::kSystem, level, systemErrorText(errno)};
      }
    }
    Fd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return WalkRefusal{WalkRefusal::kLink, level, ""};
      }
      return WalkRefusal{WalkRefusal::kSystem, level, systemErrorText(err)};
    }
    struct stat nextStat {};
    if (::fstat(next.get(), &nextStat) != 0) {
      return WalkRefusal{WalkRefusal::kSystem, level, systemErrorText(errno)};
    }
    // mkdir's mode passes through the umask, which may have left group or others write.
    if (made && ::fchmod(next.get(), kAdminOnlyDir) != 0) {
      return WalkRefusal{WalkRefusal::kSystem, level, systemErrorText(errno)};
    }
    if (auto who = otherWriters(folderStat, trusted); !who.empty()) {
      const bool stickyShelter =
          (folderStat.st_mode & S_ISVTX) != 0 && trusted.owns(nextStat.st_uid);
      if (!stickyShelter) return WalkRefusal{WalkRefusal::kOpenAncestor, reached, who};
    }
    folder = std::move(next);
    folderStat = nextStat;
    reached = level;
  }
  return folder;
}

// The text of a refusal for `path`, what the caller was doing being `doing` ("create dir",
// "open").
std::string refusalText(std::string_view doing, const std::string& path, const WalkRefusal& r) {
  switch (r.kind) {
    case WalkRefusal::kLink:
      return r.level == path || r.level == posixpath::clean(path)
                 ? fmt::format("{} {}: is a symbolic link", doing, path)
                 : fmt::format("{} {}: {} is a symbolic link", doing, path, r.level);
    case WalkRefusal::kOpenAncestor:
      if (doing != "create dir") {
        return fmt::format("{} {}: folder {} can be written by {}", doing, path, r.level, r.detail);
      }
      return fmt::format(
          "folder {} is inside {}, which can be written by {}, not only by the administrators "
          "and you; choose another folder or take away their right to write there",
          path, r.level, r.detail);
    case WalkRefusal::kSystem:
      break;
  }
  return fmt::format("{} {}: {}", doing, path, r.detail);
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
  auto walked = openFolderFromRoot(path, true);
  if (auto* refusal = std::get_if<WalkRefusal>(&walked)) {
    return fail(refusalText("create dir", path, *refusal));
  }
  struct stat st {};
  if (::fstat(std::get<Fd>(walked).get(), &st) != 0) {
    return failf("create dir {}: {}", path, systemErrorText(errno));
  }
  if (auto who = otherWriters(st, TrustedAccounts()); !who.empty()) {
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
  // The file is opened relative to its folder's handle, reached without links: no level
  // of the path can be swapped for a link between the check and the write.
  const std::string cleaned = posixpath::clean(path);
  auto walked = openFolderFromRoot(posixpath::dir(cleaned), false);
  if (auto* refusal = std::get_if<WalkRefusal>(&walked)) {
    return fail(refusalText("open", path, *refusal));
  }
  const std::string name = cleaned.substr(cleaned.rfind('/') + 1);
  const int fd = ::openat(std::get<Fd>(walked).get(), name.c_str(),
                          parsed->flags | O_NOFOLLOW | O_CLOEXEC, 0666);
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

Status checkTrustedProgram(const std::string& path) {
  const TrustedAccounts trusted;
  std::string current = path;
  // A few links in a row (/usr/bin/x -> /etc/alternatives/x -> ...), never a loop.
  for (int links = 0; links < 8; ++links) {
    if (!current.starts_with('/')) return failf("program {}: not an absolute path", path);
    const std::string cleaned = posixpath::clean(current);
    const std::string folderPath = posixpath::dir(cleaned);
    auto walked = openFolderFromRoot(folderPath, false);
    if (auto* refusal = std::get_if<WalkRefusal>(&walked)) {
      return fail(refusalText("program", path, *refusal));
    }
    const int folder = std::get<Fd>(walked).get();
    const std::string name = cleaned.substr(cleaned.rfind('/') + 1);
    struct stat folderStat {};
    struct stat st {};
    if (::fstat(folder, &folderStat) != 0 ||
        ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failf("program {}: {}", path, systemErrorText(errno));
    }
    // In a sticky folder others may write, a file of a trusted owner still stays theirs.
    const bool sheltered = (folderStat.st_mode & S_ISVTX) != 0 && trusted.owns(st.st_uid);
    if (auto who = otherWriters(folderStat, trusted); !who.empty() && !sheltered) {
      return failf("program {}: folder {} can be written by {}", path, folderPath, who);
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(4096);
      const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size() - 1);
      if (n < 0) return failf("program {}: {}", path, systemErrorText(errno));
      const std::string text(target.data(), static_cast<std::size_t>(n));
      current = text.starts_with('/') ? text : posixpath::join(folderPath, text);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return failf("program {}: not a regular file", path);
    if (!trusted.owns(st.st_uid)) {
      return failf("program {}: its owner (uid {}) can change it", path, st.st_uid);
    }
    // A group write right is harmless when the group is a trusted account's alone.
    if ((st.st_mode & S_IWOTH) != 0 ||
        ((st.st_mode & S_IWGRP) != 0 && !trusted.ownsGroup(st.st_gid))) {
      return failf("program {}: other accounts can change it", path);
    }
    return {};
  }
  return failf("program {}: too many symbolic links", path);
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
