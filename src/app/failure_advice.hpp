#pragma once
// What a person can do about a failed run. The error chains are exact and meant for us;
// the people who install read Chinese and need a headline and one step to take. Only
// texts whose cause is certain get specific advice; everything else gets the general one.

#include <string>
#include <string_view>

namespace pelira {

struct FailureAdvice {
  std::string code;      // stable key for tools, e.g. "image-host-unreachable"; "unknown"
  std::string headline;  // short, no final punctuation
  std::string advice;    // one or two sentences, each ending with "。"
};

// Classifies the whole error chain of a failed install or uninstall.
FailureAdvice adviseOnFailure(std::string_view errorChain);

// The run log's last line for a failed run: "<what>失败：<headline>。<advice>".
std::string failureLogLine(std::string_view what, const FailureAdvice& advice);

}  // namespace pelira
