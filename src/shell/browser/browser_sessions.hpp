#pragma once
// How the user's browser gets in without the token: it is handed a one-time code (in the
// launch file, behind '#', so it never travels in a request line), which the page's own
// script trades for a session secret. The page keeps that secret in its tab's storage,
// which no other origin (another port of 127.0.0.1 included) can read, and sends it as a
// header; a browser never sends it anywhere by itself, as it would a cookie. The code is
// spent on that trade and dies young, so a copy left in the launch file opens nothing.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "support/error.hpp"

namespace pelira {

class BrowserSessions {
 public:
  // Long enough for a browser to start cold; a code not used by then is refused.
  static constexpr std::chrono::minutes kCodeLifetime{2};
  // A session whose page has neither called nor held its event stream open for this
  // long belongs to a page that is gone.
  static constexpr std::chrono::minutes kIdleLifetime{10};
  // No session lives longer, however busy its page.
  static constexpr std::chrono::hours kMaxLifetime{24};

  explicit BrowserSessions(Clock& clock) : clock_(clock) {}

  // A fresh code, valid for one redemption within kCodeLifetime. Fails with "random
  // token: ..." when the random generator gives nothing.
  Result<std::string> issueCode();
  // The new session for a code issued here, unspent and not expired; the code is spent
  // either way. Nothing for any other text.
  std::optional<std::string> redeem(std::string_view code);
  // Whether a session from redeem is still live; a live one counts this as a sign of its
  // page. An ended session is forgotten.
  bool admit(std::string_view session);
  // A live session's event stream opened or closed: while one is open its page is there.
  void streamOpened(std::string_view session);
  void streamClosed(std::string_view session);

 private:
  struct Code {
    std::string text;
    TimePoint issued;
  };
  struct Session {
    std::string text;
    TimePoint issued;
    TimePoint lastSeen;
    int streams = 0;
  };
  // The live session matching text, ended ones dropped on the way; lock held.
  Session* findLiveLocked(std::string_view text);

  Clock& clock_;
  mutable std::mutex mu_;
  std::optional<Code> pending_;
  std::vector<Session> sessions_;
};

}  // namespace pelira
