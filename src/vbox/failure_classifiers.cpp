#include "vbox/failure_classifiers.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace pelira {

namespace {

std::string lower(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return s;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

bool isVmLockedError(std::string_view failureText) {
  // modifyvm says "... is already locked for a session (or being unlocked)"; unregistervm
  // says "Cannot unregister the machine '<vm>' while it is locked" for the same state.
  return containsAny(failureText, {"locked for a session", "while it is locked"});
}

bool isVmNotFoundError(std::string_view failureText) {
  return containsAny(lower(failureText), {"could not find a registered machine",
                                          "vbox_e_object_not_found", "object not found"});
}

bool isGuestLoginRefused(std::string_view failureText) {
  if (failureText.empty()) return false;
  const std::string text = lower(failureText);
  if (containsAny(text, {"verr_authentication_failure", "authentication failed", "login failed",
                         "not able to logon", "not able to log on"})) {
    return true;
  }
  return containsAny(text, {"specified user"}) && containsAny(text, {"logon"});
}

bool isGuestNotReady(std::string_view failureText) {
  return containsAny(lower(failureText), {"guest execution service is not ready", "0xc0000374",
                                          "0xc0000005", "session is not in started state"});
}

}  // namespace pelira
