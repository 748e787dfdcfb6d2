#pragma once
// The user whose desktop this elevated program serves. A browser or an editor started for
// them runs as them, not with this program's rights: a page or a file it opens can then
// do no more than that user could anyway.

#include <optional>
#include <string>
#include <vector>

#include "platform/environment_variables.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

struct DesktopUser {
  unsigned uid = 0;
  unsigned gid = 0;
  std::string name;
  std::string home;
  std::string shell;
  // The account's security identifier as text ("S-1-5-21-..."); Windows only.
  std::string sid;
};

// On Linux, when this process runs as root and was started through sudo (SUDO_UID,
// SUDO_GID) or pkexec (PKEXEC_UID) by another user: that user, as the user database
// has them. On Windows, when the desktop's shell runs as another account than this
// process (a standard user elevated with an administrator's password): that account,
// with its profile folder as home. Nothing otherwise, also where the shell cannot be
// asked: an elevated program that keeps the user's own account needs nobody else.
std::optional<DesktopUser> desktopUser(EnvironmentVariables& environment);

// Makes `path` the user's (owner and group), keeping its mode: a file only its owner may
// read becomes theirs to read. A symbolic link is never followed. Linux only: on Windows a
// file for another account is made readable by it as it is made (SecretFile::createFor).
Status handFileTo(const std::string& path, const DesktopUser& user);

// Starts `program` (looked up in PATH) with `args` as the user: their groups and ids,
// their HOME, USER, LOGNAME and SHELL, in their home folder, in a session of its own; the
// desktop's display variables are kept. Does not wait for it. Fails with the start error.
Status launchDetachedAs(const DesktopUser& user, const std::string& program,
                        const std::vector<std::string>& args);

}  // namespace pelira

namespace pelira {

// Starts `program` with `args` for the user at the desktop, detached: on Linux as the
// desktopUser when there is one; on Windows, when this process is elevated, through the
// desktop's shell, so it runs without the elevation. Otherwise (and on Windows when the
// desktop's shell cannot be asked) through `runner`, as this process.
Status launchForDesktopUser(ProcessRunner& runner, const std::string& program,
                            const std::vector<std::string>& args);

}  // namespace pelira
