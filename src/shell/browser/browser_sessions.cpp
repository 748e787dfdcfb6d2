#include "shell/browser/browser_sessions.hpp"

#include "shell/browser/access_guard.hpp"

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
  const TimePoint now = clock_.now();
  const bool fresh = now - pending_->issued <= kCodeLifetime;
  pending_.reset();
  if (!fresh) return std::nullopt;
  auto session = newAccessToken();
  if (!session) return std::nullopt;
  sessions_.push_back(Session{*session, now, now});
  return *session;
}

BrowserSessions::Session* BrowserSessions::findLiveLocked(std::string_view text) {
  const TimePoint now = clock_.now();
  std::erase_if(sessions_, [&](const Session& s) {
    return now - s.issued > kMaxLifetime || (s.streams == 0 && now - s.lastSeen > kIdleLifetime);
  });
  if (text.empty()) return nullptr;
  Session* found = nullptr;
  // Compared with each in constant time, so timing tells nothing about a near miss.
  for (auto& s : sessions_) {
    if (tokenMatches(text, s.text)) found = &s;
  }
  return found;
}

bool BrowserSessions::admit(std::string_view session) {
  std::lock_guard lk(mu_);
  Session* s = findLiveLocked(session);
  if (s == nullptr) return false;
  s->lastSeen = clock_.now();
  return true;
}

void BrowserSessions::streamOpened(std::string_view session) {
  std::lock_guard lk(mu_);
  if (Session* s = findLiveLocked(session)) ++s->streams;
}

void BrowserSessions::streamClosed(std::string_view session) {
  std::lock_guard lk(mu_);
  for (auto& s : sessions_) {
    if (s.streams > 0 && tokenMatches(session, s.text)) {
      --s.streams;
      s.lastSeen = clock_.now();
    }
  }
}

}  // namespace pelira
