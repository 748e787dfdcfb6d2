#pragma once
// How the user's browser gets in without the token: it is handed a one-time code (in the
// launch file), which its first page load trades for a session cookie. The code is spent
// on that load and dies young, so a copy left in the browser's history or the launch file
// opens nothing.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "support/error.hpp"

namespace pelira {

inline constexpr std::string_view kSessionCookieName = "pelira_session";

class BrowserSessions {
 public:
  // Long enough for a browser to start cold; a code not used by then is refused.
  static constexpr std::chrono::minutes kCodeLifetime{2};

  explicit BrowserSessions(Clock& clock) : clock_(clock) {}

  // A fresh code, valid for one redemption within kCodeLifetime. Fails with "random
  // token: ..." when the random generator gives nothing.
  Result<std::string> issueCode();
  // The new session for a code issued here, unspent and not expired; the code is spent
  // either way. Nothing for any other text.
  std::optional<std::string> redeem(std::string_view code);
  // Whether a session id came from redeem.
  bool isSession(std::string_view session) const;

 private:
  struct Code {
    std::string text;
    TimePoint issued;
  };
  Clock& clock_;
  mutable std::mutex mu_;
  std::optional<Code> pending_;
  std::set<std::string, std::less<>> sessions_;
};

// The Set-Cookie value that carries a session: script cannot read it, no other site's
// request carries it, and it is sent for the whole page.
std::string sessionCookie(const std::string& session);

// The session cookie's value in a Cookie request header, "" when there is none.
std::string sessionFromCookieHeader(std::string_view header);

}  // namespace pelira
