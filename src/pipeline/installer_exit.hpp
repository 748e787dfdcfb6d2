#pragma once
// What an installer's exit code says. The VC++ runtime's installer returns Windows
// Installer's codes; VirtualBox's installer returns 3010 when a restart is needed and turns
// every other failure into 1, so the same table serves both.

namespace pelira {

enum class InstallerExit {
  Installed,
  RestartAdvised,  // installed; the computer should restart before it is relied on (3010, 1641)
  NewerPresent,    // nothing installed: a newer version is already there (1638)
  Failed,
};

InstallerExit classifyInstallerExit(int exitCode);

}  // namespace pelira
