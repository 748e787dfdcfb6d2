#include "pipeline/replace_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_sync.hpp"
#include "platform/guarded_files.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

// "open <path>: <reason>" told as the creation it is.
std::string toldAsCreate(std::string_view openError) {
  openError.remove_prefix(std::min(openError.size(), std::string_view("open ").size()));
  return "create " + std::string(openError);
}

namespace fs = std::filesystem;

// A name next to the target that no other writer picks: "<name>.<random>.tmp".
std::string temporaryNameFor(const std::string& path) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  return fmt::format("{}.{:016x}.tmp", path, random());
}

class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!kept_) {
      std::error_code ignored;
      fs::remove(fsPath(path_), ignored);
    }
  }
  Status open() {
    // "x": fail rather than reuse a file or link that is already there.
    auto opened = openGuardedFile(path_, "wbx");
    if (!opened) return fail(toldAsCreate(opened.error().message()));
    file_ = opened->release();
    return {};
  }
  Status write(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return failf("write {}: {}", path_, systemErrorText(errno));
    }
    return syncToStableStorage(file_, path_);
  }
  Status close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) return failf("close {}: {}", path_, systemErrorText(errno));
    return {};
  }
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool kept_ = false;
};

}  // namespace

Status replaceFileContents(const std::string& path, std::string_view bytes, fs::perms permissions) {
  TemporaryFile temporary(temporaryNameFor(path));
  if (auto opened = temporary.open(); !opened) return opened;
  if (auto written = temporary.write(bytes); !written) return written;
  if (auto closed = temporary.close(); !closed) return closed;
  std::error_code ec;
  fs::permissions(fsPath(temporary.path()), permissions, fs::perm_options::replace, ec);
  if (ec) return failf("chmod {}: {}", temporary.path(), systemErrorText(ec));
  fs::rename(fsPath(temporary.path()), fsPath(path), ec);
  if (ec) return failf("rename {} {}: {}", temporary.path(), path, systemErrorText(ec));
  temporary.keep();
  return {};
}

}  // namespace pelira
