#include "log/logger.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"
#include "support/url_credentials.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/chrono.h>

namespace pelira {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

int levelFromName(std::string_view name) {
  if (name == "debug") return Logger::kDebug;
  if (name == "info") return Logger::kInfo;
  if (name == "warn") return Logger::kWarn;
  if (name == "error") return Logger::kError;
  if (name == "silent") return Logger::kSilent;
  return Logger::kDebug;
}

std::string_view levelName(int level) {
  switch (level) {
    case Logger::kInfo:
      return "info";
    case Logger::kWarn:
      return "warn";
    case Logger::kError:
      return "error";
    default:
      return "debug";
  }
}

// "2025-03-04 05:06:07.089" in local time.
std::string timestampNow() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
  const auto millis = sinceEpoch.count() % 1000;
  // fmt::localtime is the thread-safe form of std::localtime.
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", fmt::localtime(seconds), millis);
}

Result<std::size_t> writeStdout(std::string_view bytes) {
  const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0 || n != bytes.size()) {
    const int err = errno;
    std::clearerr(stdout);
    return failf("write /dev/stdout: {}", systemErrorText(err));
  }
  return n;
}

}  // namespace

std::shared_ptr<Logger> Logger::create(std::string_view levelName, std::string path,
                                       std::int64_t sizeMiB, int backupCount,
                                       std::shared_ptr<ByteSink> writer) {
  std::shared_ptr<Logger> logger(new Logger());
  logger->count_ = backupCount;
  logger->writer_ = std::move(writer);
  if (!path.empty()) {
    if (sizeMiB > 0) logger->sizeMiB_ = sizeMiB;
    std::lock_guard lock(logger->lock_);
    // The level is still debug here, so an open failure is reported whatever level
    // was asked for.
    logger->openLogFileLocked(path);
  }
  logger->level_ = levelFromName(levelName);
  return logger;
}

Logger::~Logger() {
  if (file_ != nullptr) std::fclose(file_);
}

void Logger::logLine(int level, std::string_view message) {
  // An address given with its login (an image mirror, a proxy) is logged without it.
  const std::string shown = withoutUrlCredentials(message);
  std::lock_guard lock(lock_);
  ++lines_;
  if (lines_ % 100 == 0) checkLogFileLocked();
  writeLineLocked(level, shown);
}

void Logger::writeLineLocked(int level, std::string_view message) {
  const std::string line =
      fmt::format("{}|{:<5}|{}{}", timestampNow(), levelName(level), message, kLineEnd);
  if (writer_) {
    (void)writer_->write(line);
    return;
  }
  if (hasFileLocked()) {
    if (!writeFileLocked(line)) {
      // A failed write (a closed or vanished file) gets one more chance after the
      // rotation check has reopened the file by its path.
      checkLogFileLocked();
      if (hasFileLocked()) (void)writeFileLocked(line);
    }
    return;
  }
  (void)writeStdout(line);
}

void Logger::reportLocked(std::string_view message) {
  if (level_ > kError) return;
  const std::string line =
      fmt::format("{}|{:<5}|{}{}", timestampNow(), levelName(kError), message, kLineEnd);
  (void)outputLocked(line);
}

Result<std::size_t> Logger::write(std::string_view bytes) {
  std::lock_guard lock(lock_);
  return outputLocked(bytes);
}

Status Logger::close() {
  std::lock_guard lock(lock_);
  if (fileClosed_) return failf("close {}: file already closed", filePath_);
  if (file_ == nullptr) return {};
  const int rc = std::fclose(file_);
  const int err = errno;
  file_ = nullptr;
  fileClosed_ = true;
  if (rc != 0) return failf("close {}: {}", filePath_, systemErrorText(err));
  return {};
}

Result<std::size_t> Logger::outputLocked(std::string_view bytes) {
  if (writer_) return writer_->write(bytes);
  if (hasFileLocked()) return writeFileLocked(bytes);
  return writeStdout(bytes);
}

Result<std::size_t> Logger::writeFileLocked(std::string_view bytes) {
  if (fileClosed_) return failf("write {}: file already closed", filePath_);
  const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), file_);
  // Flushed at once so that every line reaches the file whole and in order.
  if (std::fflush(file_) != 0 || n != bytes.size()) {
    const int err = errno;
    std::clearerr(file_);
    return failf("write {}: {}", filePath_, systemErrorText(err));
  }
  return n;
}

Result<std::int64_t> Logger::fileSizeLocked() {
  if (fileClosed_) return failf("stat {}: file already closed", filePath_);
  // The size of the open file, not of whatever the path names now.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
    return failf("stat {}: {}", filePath_, systemErrorText(errno));
  }
  const long size = std::ftell(file_);
  if (size < 0) return failf("stat {}: {}", filePath_, systemErrorText(errno));
  return static_cast<std::int64_t>(size);
}

void Logger::closeFileLocked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fileClosed_ = false;
}

void Logger::openLogFileLocked(const std::string& path) {
  closeFileLocked();
  // Append mode: a reopened file keeps what it had. Binary, so that Windows does not
  // turn the lines' CR LF into CR CR LF.
  file_ = openFileUtf8(path, "ab");
  if (file_ == nullptr) {
    const int err = errno;
    reportLocked(
        fmt::format("open log file {} failed: open {}: {}", path, path, systemErrorText(err)));
    return;
  }
  filePath_ = path;
}

void Logger::checkLogFileLocked() {
  if (!hasFileLocked()) return;
  const std::string path = filePath_;

  Result<std::int64_t> size = fileSizeLocked();
  if (!size) {
    openLogFileLocked(path);
    if (!hasFileLocked()) return;
    size = fileSizeLocked();
    if (!size) {
      reportLocked(fmt::format("stat log file {} failed: {}", path, size.error().message()));
      return;
    }
  }
  if (*size < sizeMiB_ * kMiB) return;

  namespace fs = std::filesystem;
  std::error_code ignored;
  if (count_ <= 0) {
    closeFileLocked();
    fs::remove(fsPath(path), ignored);
  } else {
    fs::remove(fsPath(fmt::format("{}.{}", path, count_)), ignored);
    for (int n = count_ - 1; n >= 1; --n) {
      fs::rename(fsPath(fmt::format("{}.{}", path, n)), fsPath(fmt::format("{}.{}", path, n + 1)),
                 ignored);
    }
    closeFileLocked();
    std::error_code ec;
    fs::rename(fsPath(path), fsPath(fmt::format("{}.1", path)), ec);
    if (ec) {
      // Not a log line: the log file is what just failed.
      std::fputs(fmt::format("backup log file {} failed: rename {} {}.1: {}\n", path, path, path,
                             systemErrorText(ec))
                     .c_str(),
                 stderr);
    }
  }
  openLogFileLocked(path);
}

}  // namespace pelira
