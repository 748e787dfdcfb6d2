#pragma once
// What the command line shows of a run. With --json, standard output carries only JSON
// objects, one per line (pre-flight findings, log lines, step changes, byte progress, and
// the result last);
// otherwise a line per step, a progress bar when a person watches, and the result.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace pelira {

enum class CliTask { Install, Uninstall };

class CliReporter {
 public:
  // terminal: out is a terminal (the progress bar redraws one line there).
  CliReporter(std::FILE* out, std::FILE* err, bool json, bool terminal, CliTask task);

  // One line of the run log as the service sends it: "<time>|<level>|<message>".
  void logLine(const std::string& line);
  // One pre-flight finding: level "error" or "warning".
  void finding(const std::string& level, const std::string& code, const std::string& message);
  // One byte-progress event as the service sends it (a JSON object).
  void progress(const nlohmann::json& event);
  // The last line: {"ok":true, ...fields}, or the text form of the same.
  void succeeded(const nlohmann::json& fields, const std::string& text);
  // The last line: {"ok":false,"error":...,"hint":...}, or the error under its advice.
  void failed(const std::string& errorChain);

 private:
  void writeJson(const nlohmann::json& object);
  void endProgressLine();

  std::mutex mu_;
  std::FILE* out_;
  std::FILE* err_;
  bool json_;
  bool terminal_;
  CliTask task_;
  int stepIndex_ = 0;
  bool progressShown_ = false;
};

}  // namespace pelira
