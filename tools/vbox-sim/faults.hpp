#pragma once
// Faults on demand: rules that make the next N calls of a command fail in a chosen way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace vboxsim {

enum class FaultKind {
  Lock,           // the machine's session is locked
  NotReady,       // "The object is not ready"
  NotFound,       // the machine (or medium) is not registered
  AuthFail,       // the guest refuses the login
  GuestNotReady,  // the guest execution service is not ready (yet)
  Fail,           // a generic failure with a chosen message
  Delay,          // the call waits, then runs normally
};

struct FaultRule {
  int id = 0;
  std::string command;  // VBoxManage subcommand, e.g. "modifyvm"; "*" matches every one
  std::string match;    // optional: must occur in the call's arguments joined by blanks
  FaultKind kind = FaultKind::Fail;
  int remaining = 1;
  std::int64_t delayMs = 0;  // Delay
  std::string message;       // Fail: the error text
  int exitCode = 1;          // Fail
};

struct FaultBook {
  int nextId = 1;
  std::vector<FaultRule> rules;
};

std::string faultKindName(FaultKind kind);
// Accepts the names of faultKindName and a few spellings ("not-ready", "auth", …).
pelira::Result<FaultKind> parseFaultKind(std::string_view text);

// Finds the first rule matching a call, uses one of its counts (dropping it when spent)
// and returns it; nothing when no rule matches.
std::optional<FaultRule> takeFault(FaultBook& book, std::string_view command,
                                   std::string_view joinedArgs);

nlohmann::json faultsToJson(const FaultBook& book);
pelira::Result<FaultBook> faultsFromJson(const nlohmann::json& json);

}  // namespace vboxsim
