#pragma once
// The run log's writer: every byte goes to install.log, every complete line goes to the
// page as a "pipeline-log" event and into a short history for GetLogs.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell_context.hpp"
#include "support/byte_sink.hpp"
#include "support/error.hpp"

namespace pelira {

inline constexpr std::string_view kPipelineLogEvent = "pipeline-log";
inline constexpr std::string_view kPipelineLogResetEvent = "pipeline-log-reset";
inline constexpr std::size_t kLogHistoryLines = 500;

class LogBroadcaster final : public ByteSink {
 public:
  ~LogBroadcaster() override;
  LogBroadcaster(const LogBroadcaster&) = delete;
  LogBroadcaster& operator=(const LogBroadcaster&) = delete;

  // Writes the bytes to the file (when open), then sends every line they complete, in
  // order, without its line feed and trailing carriage returns. A failed file write
  // returns the error and sends nothing.
  Result<std::size_t> write(std::string_view bytes) override;
  // Sends the unfinished last line, if any, and closes the file; the file's close error.
  // Later writes still reach the page and the history.
  Status close();
  // The kept lines (at most 500, oldest first) joined with "\n".
  std::string history();
  // Forgets the kept lines and the unfinished one.
  void resetHistory();

 private:
  friend Result<std::shared_ptr<LogBroadcaster>> newLogBroadcaster(
      std::shared_ptr<ShellContext> ctx, const std::string& path);
  LogBroadcaster(std::shared_ptr<ShellContext> ctx, std::FILE* file, std::string path);
  void emitLocked(std::string line);

  std::shared_ptr<ShellContext> ctx_;  // null: no events
  std::FILE* file_;                    // null: no file, or closed
  std::string path_;
  std::string pending_;
  std::deque<std::string> history_;
  std::mutex mu_;  // taken after the Logger's own lock, never before it
};

// A broadcaster sending through ctx (may be null) and writing to path, truncated first
// (no file for an empty path). Fails with "prepare log dir: ..." or "open log file: ...".
Result<std::shared_ptr<LogBroadcaster>> newLogBroadcaster(std::shared_ptr<ShellContext> ctx,
                                                          const std::string& path);

}  // namespace pelira
