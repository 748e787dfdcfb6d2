#pragma once
// Leveled line logger with size-based rotation; also a byte sink that passes raw
// child-process output through unchanged. Safe for concurrent use.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "support/byte_sink.hpp"
#include "support/error.hpp"

namespace pelira {

class Logger : public ByteSink {
 public:
  // levelName: "debug", "info", "warn", "error" or "silent" (exact; unknown means debug).
  // path: empty for no file. sizeMiB <= 0 keeps 10. writer, when set, receives every
  // output and the file is never written.
  static std::shared_ptr<Logger> create(std::string_view levelName, std::string path = {},
                                        std::int64_t sizeMiB = 0, int backupCount = 0,
                                        std::shared_ptr<ByteSink> writer = nullptr);
  ~Logger() override;

  template <class... Args>
  void debugf(fmt::format_string<Args...> f, Args&&... a) {
    logFormatted(kDebug, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void infof(fmt::format_string<Args...> f, Args&&... a) {
    logFormatted(kInfo, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void warnf(fmt::format_string<Args...> f, Args&&... a) {
    logFormatted(kWarn, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void errorf(fmt::format_string<Args...> f, Args&&... a) {
    logFormatted(kError, f, std::forward<Args>(a)...);
  }

  // Operands printed one after another; a blank only between two operands where
  // neither is text.
  template <class... Args>
  void debug(const Args&... a) {
    logOperands(kDebug, a...);
  }
  template <class... Args>
  void info(const Args&... a) {
    logOperands(kInfo, a...);
  }
  template <class... Args>
  void warn(const Args&... a) {
    logOperands(kWarn, a...);
  }
  template <class... Args>
  void error(const Args&... a) {
    logOperands(kError, a...);
  }

  // Raw bytes to the output, unchanged: no timestamp, level or rotation.
  Result<std::size_t> write(std::string_view bytes) override;
  // Closes the file (the writer belongs to the caller).
  Status close();

  enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kSilent = 4 };
  int level() const { return level_; }

 private:
  Logger() = default;
  template <class... Args>
  void logFormatted(int level, fmt::format_string<Args...> f, Args&&... a) {
    if (level_ > level) return;
    logLine(level, fmt::format(f, std::forward<Args>(a)...));
  }
  template <class... Args>
  void logOperands(int level, const Args&... a) {
    if (level_ > level) return;
    std::string out;
    bool prevIsText = true;
    bool first = true;
    (appendOperand(out, a, first, prevIsText), ...);
    logLine(level, out);
  }
  template <class T>
  static void appendOperand(std::string& out, const T& v, bool& first, bool& prevIsText) {
    constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;
    if (!first && !isText && !prevIsText) out += ' ';
    if constexpr (isText) {
      out += std::string_view(v);
    } else {
      out += fmt::format("{}", v);
    }
    first = false;
    prevIsText = isText;
  }
  void logLine(int level, std::string_view message);

  // Lock held by the caller for all of these.
  void writeLineLocked(int level, std::string_view message);
  // A failure report of the file handling: an error line straight to the output,
  // with no line counting and no rotation check (the lock is already held).
  void reportLocked(std::string_view message);
  void openLogFileLocked(const std::string& path);
  void checkLogFileLocked();
  Result<std::size_t> outputLocked(std::string_view bytes);
  Result<std::size_t> writeFileLocked(std::string_view bytes);
  Result<std::int64_t> fileSizeLocked();
  void closeFileLocked();
  bool hasFileLocked() const { return file_ != nullptr || fileClosed_; }

  int level_ = kDebug;
  std::int64_t sizeMiB_ = 10;
  int count_ = 0;
  std::FILE* file_ = nullptr;
  // close() keeps the closed file as the current one: writes then fail until the
  // rotation check reopens it by its path.
  bool fileClosed_ = false;
  std::string filePath_;
  std::uint64_t lines_ = 0;
  std::mutex lock_;
  std::shared_ptr<ByteSink> writer_;
};

}  // namespace pelira
