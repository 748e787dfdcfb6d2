#include "shell/browser/browser_sessions.hpp"

#include "shell/browser/access_guard.hpp"
#include "support/constant_time.hpp"

namespace pelira {

Result<std::string> BrowserSessions::issueCode() {
  auto code = newAccessToken();
  if (!code) return code;
  std::lock_guard lk(mu_);
  // One launch at a time: a new code replaces one that was never used.
  pending_ = Code{*code, clock_.now()};
  return code;
}

std::optional<std::string> BrowserSessions::redeem(std::string_view code) {
  std::lock_guard lk(mu_);
  if (!pending_ || !tokenMatches(code, pending_->text)) return std::nullopt;
  const bool fresh = clock_.now() - pending_->issued <= kCodeLifetime;
  pending_.reset();
  if (!fresh) return std::nullopt;
  auto session = newAccessToken();
  if (!session) return std::nullopt;
  sessions_.insert(*session);
  return *session;
}

bool BrowserSessions::isSession(std::string_view session) const {
  if (session.empty()) return false;
  std::lock_guard lk(mu_);
  bool found = false;
  // Compared with each in constant time, so timing tells nothing about a near miss.
  for (const auto& known : sessions_) found = tokenMatches(session, known) || found;
  return found;
}

std::string sessionCookie(const std::string& session) {
  return std::string(kSessionCookieName) + "=" + session + "; HttpOnly; SameSite=Strict; Path=/";
}

std::string sessionFromCookieHeader(std::string_view header) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == kSessionCookieName) {
      std::string_view value = pair.substr(eq + 1);
      while (value.ends_with(' ')) value.remove_suffix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace pelira
