#include "app/log_broadcaster.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "pipeline/step_helpers.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kLogFilePermissions =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string trimTrailingCarriageReturns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Result<std::shared_ptr<LogBroadcaster>> newLogBroadcaster(std::shared_ptr<ShellContext> ctx,
                                                          const std::string& path) {
  std::FILE* file = nullptr;
  if (!path.empty()) {
    if (auto made = ensureDirExists(hostpath::dir(path)); !made) {
      return wrap("prepare log dir", made.error());
    }
    std::error_code ec;
    const bool existed = fs::exists(fsPath(path), ec);
    // Never through a link planted in the folder: we write as an administrator.
    auto opened = openGuardedFile(path, "wb");
    if (!opened) return failf("open log file: {}", opened.error().message());
    file = opened->release();
    // Unbuffered, so that the file opened from the page during a run is up to date.
    std::setvbuf(file, nullptr, _IONBF, 0);
    if (!existed) fs::permissions(fsPath(path), kLogFilePermissions, ec);
  }
  return std::shared_ptr<LogBroadcaster>(new LogBroadcaster(std::move(ctx), file, path));
}

LogBroadcaster::LogBroadcaster(std::shared_ptr<ShellContext> ctx, std::FILE* file, std::string path)
    : ctx_(std::move(ctx)), file_(file), path_(std::move(path)) {}

LogBroadcaster::~LogBroadcaster() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::size_t> LogBroadcaster::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (file_ != nullptr && !bytes.empty()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      const int err = errno;
      std::clearerr(file_);
      return failf("write {}: {}", path_, systemErrorText(err));
    }
  }
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t lf = pending_.find('\n'); lf != std::string::npos;
       lf = pending_.find('\n', start)) {
    emitLocked(trimTrailingCarriageReturns(std::string_view(pending_).substr(start, lf - start)));
    start = lf + 1;
  }
  pending_.erase(0, start);
  return bytes.size();
}

Status LogBroadcaster::close() {
  std::lock_guard lock(mu_);
  if (!pending_.empty()) {
    emitLocked(trimTrailingCarriageReturns(pending_));
    pending_.clear();
  }
  if (file_ == nullptr) return {};
  const int rc = std::fclose(file_);
  const int err = errno;
  file_ = nullptr;
  if (rc != 0) return failf("close {}: {}", path_, systemErrorText(err));
  return {};
}

std::string LogBroadcaster::history() {
  std::lock_guard lock(mu_);
  std::string joined;
  for (const auto& line : history_) {
    if (&line != &history_.front()) joined += '\n';
    joined += line;
  }
  return joined;
}

void LogBroadcaster::resetHistory() {
  std::lock_guard lock(mu_);
  history_.clear();
  pending_.clear();
}

void LogBroadcaster::emitLocked(std::string line) {
  // Sent under the lock, so the page sees the lines in the order of the file.
  if (ctx_) ctx_->emitEvent(std::string(kPipelineLogEvent), line);
  history_.push_back(std::move(line));
  while (history_.size() > kLogHistoryLines) history_.pop_front();
}

}  // namespace pelira
