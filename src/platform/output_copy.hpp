#pragma once
// Where the bytes of one of a child's output streams go as they arrive: the caller's
// sink, the outcome's text, or both, made UTF-8 on the way (platform/code_pages.hpp).
// Shared by the hosts' process runners.

#include <optional>
#include <string>
#include <string_view>

#include "platform/process_runner.hpp"
#include "support/program_text.hpp"

namespace pelira {

class OutputCopy {
 public:
  // nullopt when the route needs no pipe: Discard (or a sink route without a sink) and
  // Inherit, which the runner sets up itself.
  static std::optional<OutputCopy> forRoute(const StreamRoute& route, std::string& captureInto,
                                            OutputEncoding encoding = OutputEncoding::Raw);

  // Hands one chunk on (as far as it is decoded: a line in a code page waits for its
  // end). A failing sink (say, a full log disk) is the sink owner's concern: it is
  // dropped and the run goes on without it rather than losing the program's result.
  void take(std::string_view chunk) noexcept;
  // The stream has ended: hands on what was held back. Call once, after the last take().
  void finish() noexcept;
  // Reading the pipe failed: the captured text, if any, is incomplete.
  void readFailed(const std::string& reason);
  // Set when the captured text is incomplete.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  OutputCopy(ByteSink* sink, std::string* capture, OutputEncoding encoding);
  void pass(std::string_view text) noexcept;

  ByteSink* sink_;
  std::optional<ProgramTextDecoder> decoder_;  // none for Raw
  std::string* capture_;
  std::optional<std::string> problem_;
};

}  // namespace pelira
