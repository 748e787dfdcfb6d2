#include "faults.hpp"

namespace vboxsim {

namespace {

struct KindName {
  FaultKind kind;
  std::string_view names[3];
};

constexpr KindName kKinds[] = {
    {FaultKind::Lock, {"lock", "locked", "session-lock"}},
    {FaultKind::NotReady, {"notready", "not-ready", "object-not-ready"}},
    {FaultKind::NotFound, {"notfound", "not-found", "missing"}},
    {FaultKind::AuthFail, {"authfail", "auth", "login-refused"}},
    {FaultKind::GuestNotReady, {"guestnotready", "guest-not-ready", "guest"}},
    {FaultKind::Fail, {"fail", "failure", "error"}},
    {FaultKind::Delay, {"delay", "slow", "sleep"}},
};

}  // namespace

std::string faultKindName(FaultKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return std::string(k.names[0]);
  }
  return "fail";
}

pelira::Result<FaultKind> parseFaultKind(std::string_view text) {
  for (const auto& k : kKinds) {
    for (auto name : k.names) {
      if (name == text) return k.kind;
    }
  }
  return pelira::failf(
      "unknown fault kind '{}' (lock, notready, notfound, authfail, guestnotready, fail, delay)",
      text);
}

std::optional<FaultRule> takeFault(FaultBook& book, std::string_view command,
                                   std::string_view joinedArgs) {
  for (auto it = book.rules.begin(); it != book.rules.end(); ++it) {
    if (it->command != "*" && it->command != command) continue;
    if (!it->match.empty() && joinedArgs.find(it->match) == std::string_view::npos) continue;
    FaultRule fired = *it;
    if (--it->remaining <= 0) book.rules.erase(it);
    return fired;
  }
  return std::nullopt;
}

nlohmann::json faultsToJson(const FaultBook& book) {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& r : book.rules) {
    rules.push_back({{"id", r.id},
                     {"command", r.command},
                     {"match", r.match},
                     {"kind", faultKindName(r.kind)},
                     {"remaining", r.remaining},
                     {"delayMs", r.delayMs},
                     {"message", r.message},
                     {"exitCode", r.exitCode}});
  }
  return {{"nextId", book.nextId}, {"rules", rules}};
}

pelira::Result<FaultBook> faultsFromJson(const nlohmann::json& j) {
  FaultBook book;
  try {
    book.nextId = j.value("nextId", 1);
    for (const auto& r : j.value("rules", nlohmann::json::array())) {
      FaultRule rule;
      rule.id = r.value("id", 0);
      rule.command = r.value("command", "*");
      rule.match = r.value("match", "");
      auto kind = parseFaultKind(r.value("kind", "fail"));
      if (!kind) return std::unexpected(kind.error());
      rule.kind = *kind;
      rule.remaining = r.value("remaining", 1);
      rule.delayMs = r.value("delayMs", std::int64_t{0});
      rule.message = r.value("message", "");
      rule.exitCode = r.value("exitCode", 1);
      book.rules.push_back(rule);
    }
  } catch (const nlohmann::json::exception& e) {
    return pelira::failf("faults.json: {}", e.what());
  }
  return book;
}

}  // namespace vboxsim
