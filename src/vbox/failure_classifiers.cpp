#include "vbox/failure_classifiers.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "support/text.hpp"

namespace pelira {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Whether a Details line names `statusName` and the component that reported it, e.g.
// "Details: code VBOX_E_IPRT_ERROR (0x80bb0005), component GuestSessionWrap, ...".
bool hasVBoxStatusFrom(std::string_view text, std::string_view statusName,
                       std::string_view component) {
  const std::string code = fmt::format("Details: code {} (", statusName);
  for (std::size_t at = text.find(code); at != std::string_view::npos;
       at = text.find(code, at + 1)) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (component.empty() ||
        line.find(fmt::format("component {},", component)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool hasVBoxStatus(std::string_view failureText, std::string_view statusName) {
  return hasVBoxStatusFrom(failureText, statusName, {});
}

bool isVmLockedError(std::string_view failureText) {
  // The session lock's status: LockMachine, LaunchVMProcess and Unregister report a
  // machine held by a session (or still being unlocked) with it.
  if (hasVBoxStatus(failureText, "VBOX_E_INVALID_OBJECT_STATE")) return true;
  // modifyvm says "... is already locked for a session (or being unlocked)"; unregistervm
  // says "Cannot unregister the machine '<vm>' while it is locked" for the same state.
  return containsAny(failureText, {"locked for a session", "while it is locked"});
}

bool isVmNotFoundError(std::string_view failureText) {
  if (hasVBoxStatus(failureText, "VBOX_E_OBJECT_NOT_FOUND")) return true;
  return containsAny(toLowerAscii(failureText), {"could not find a registered machine",
                                                 "vbox_e_object_not_found", "object not found"});
}

bool isGuestLoginRefused(std::string_view failureText) {
  // No status name of its own: VirtualBox reports the refusal as a guest session failure
  // like any other, so only the English words (and the IPRT code, when printed) tell.
  if (failureText.empty()) return false;
  const std::string text = toLowerAscii(failureText);
  if (containsAny(text, {"verr_authentication_failure", "authentication failed", "login failed",
                         "not able to logon", "not able to log on"})) {
    return true;
  }
  return containsAny(text, {"specified user"}) && containsAny(text, {"logon"});
}

bool isGuestNotReady(std::string_view failureText) {
  const std::string text = toLowerAscii(failureText);
  if (containsAny(text, {"guest execution service is not ready", "0xc0000374", "0xc0000005",
                         "session is not in started state"})) {
    return true;
  }
  // The guest session could not be started or waited for. The status is shared by every
  // cause the guest reports, so an English text that names another one wins; a translated
  // text leaves the status alone, and waiting for the guest is the safe reading.
  if (!hasVBoxStatusFrom(failureText, "VBOX_E_IPRT_ERROR", "GuestSessionWrap") &&
      !hasVBoxStatusFrom(failureText, "E_UNEXPECTED", "GuestSessionWrap")) {
    return false;
  }
  return !isGuestLoginRefused(failureText) &&
         !containsAny(text, {"guest execution service is not available",
                             "account on the guest is restricted"});
}

}  // namespace pelira
