#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "vbox/failure_classifiers.hpp"

namespace pelira {
namespace {

struct Expect {
  bool locked = false;
  bool notFound = false;
  bool loginRefused = false;
  bool notReady = false;
};

struct Case {
  const char* name;
  // Captured tool output: a file under tests/data/vbox/failures when it ends in .txt,
  // else the text itself.
  std::string captured;
  std::string message;  // the failure message that follows the captured text
  Expect expect;
};

std::string capturedText(const std::string& captured) {
  if (captured.ends_with(".txt")) {
    auto text =
        testing::readFile(std::string(PELIRA_SOURCE_DIR) + "/tests/data/vbox/failures/" + captured);
    EXPECT_FALSE(text.empty()) << "missing test data " << captured;
    return text;
  }
  return captured;
}

TEST(FailureClassifiers, ClassifyRealAndEdgeFailureTexts) {
  const std::string exit1 = "exit status 1";
  const Case cases[] = {
      {"modifyvm while locked", "modifyvm_locked.txt", exit1, {.locked = true}},
      {"unregistervm while locked", "unregistervm_locked.txt", exit1, {.locked = true}},
      {"startvm's lock is the same session lock, by its status",
       "startvm_locked_by_session.txt",
       exit1,
       {.locked = true}},
      {"lock phrase in the failure message only",
       "",
       "modifyvm: locked for a session",
       {.locked = true}},
      {"lock phrase keeps its letter case", "The machine is LOCKED FOR A SESSION", exit1, {}},
      {"unknown machine", "showvminfo_not_found.txt", exit1, {.notFound = true}},
      {"not-found text inside a wrapped error message",
       "",
       "showvminfo failed: exit status 1 (VBoxManage: error: Could not find a registered "
       "machine named 'zrvm1')",
       {.notFound = true}},
      {"object not found in capitals", "", "OBJECT NOT FOUND", {.notFound = true}},
      {"unknown medium is not an unknown machine", "closemedium_unknown_medium.txt", exit1, {}},
      {"guest service not ready", "guestcontrol_not_ready.txt", exit1, {.notReady = true}},
      {"guest session not started",
       "guestcontrol_session_not_started.txt",
       exit1,
       {.notReady = true}},
      {"access violation code", "process exited with 0xC0000005", exit1, {.notReady = true}},
      {"heap corruption code", "0xc0000374", exit1, {.notReady = true}},
      {"guest service not available is not readiness",
       "guestcontrol_service_not_available.txt",
       exit1,
       {}},
      {"wrong password", "guestcontrol_login_refused.txt", exit1, {.loginRefused = true}},
      {"restricted account", "guestcontrol_account_restricted.txt", exit1, {.loginRefused = true}},
      {"process start refused the user",
       "guestcontrol_process_login_refused.txt",
       exit1,
       {.loginRefused = true}},
      {"iprt authentication code", "VERR_AUTHENTICATION_FAILURE", exit1, {.loginRefused = true}},
      {"authentication failed", "Authentication failed for user", exit1, {.loginRefused = true}},
      {"login failed", "Login Failed", exit1, {.loginRefused = true}},
      {"log on with a blank", "user was not able to log on", exit1, {.loginRefused = true}},
      {"specified user without logon", "the specified user does not exist", exit1, {}},
      {"machine powered off", "guestcontrol_vm_not_running.txt", exit1, {}},
      // VirtualBox's Russian messages (its one translation; a Russian Windows gets them
      // whatever the environment says): only the status names are left to go by.
      {"modifyvm while locked, in Russian", "modifyvm_locked_ru.txt", exit1, {.locked = true}},
      {"unregistervm while locked, in Russian",
       "unregistervm_locked_ru.txt",
       exit1,
       {.locked = true}},
      {"unknown machine, in Russian", "showvminfo_not_found_ru.txt", exit1, {.notFound = true}},
      {"guest service not ready, in Russian",
       "guestcontrol_not_ready_ru.txt",
       exit1,
       {.notReady = true}},
      // A refused login has no status of its own: in Russian it reads as not ready, and the
      // wait for the guest ends on its time limit instead.
      {"wrong password, in Russian",
       "guestcontrol_login_refused_ru.txt",
       exit1,
       {.notReady = true}},
      {"a status name outside a Details line decides nothing",
       "",
       "the text mentions VBOX_E_INVALID_OBJECT_STATE",
       {}},
      {"empty text", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = capturedText(c.captured) + "\n" + c.message;
    if (c.captured.empty() && c.message.empty()) text.clear();
    EXPECT_EQ(isVmLockedError(text), c.expect.locked);
    EXPECT_EQ(isVmNotFoundError(text), c.expect.notFound);
    EXPECT_EQ(isGuestLoginRefused(text), c.expect.loginRefused);
    EXPECT_EQ(isGuestNotReady(text), c.expect.notReady);
  }
}

}  // namespace
}  // namespace pelira
