#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/desktop_user.hpp"
#include "platform/secret_file.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<SecretFile> SecretFile::create(std::string_view contents, std::string_view suffix) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return failf("create secret file: {}", systemErrorText(ec));
  std::string pattern = (dir / "pelira-secret-XXXXXX").string() + std::string(suffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps creates the file with mode 0600 and O_EXCL, so no one else can have it open.
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return failf("create secret file: {}", systemErrorText(errno));
  SecretFile file(std::string(name.data()));
  // Be explicit in case the libc honours a wider mode.
  Status written = {};
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    written = fail(systemErrorText(errno));
  } else {
    written = writeAll(fd, contents);
  }
  if (::close(fd) != 0 && written) written = fail(systemErrorText(errno));
  if (!written) return wrap("create secret file", written.error());
  return file;
}

Result<SecretFile> SecretFile::createFor(const DesktopUser& reader, std::string_view contents,
                                         std::string_view suffix) {
  auto file = create(contents, suffix);
  if (!file) return file;
  if (auto given = handFileTo(file->path(), reader); !given) return std::unexpected(given.error());
  return file;
}

void SecretFile::remove() noexcept {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace pelira
