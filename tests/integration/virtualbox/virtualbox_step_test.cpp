// The VirtualBox step against real child processes: shell scripts served from a loopback
// server stand in for the VirtualBox and VC++ runtime installers, and a script named `reg`
// first on PATH stands in for the registry tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "net/download.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/steps/2_virtualbox.hpp"
#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/scripted_signatures.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::readLines;
using testing::TempDir;
using testing::writeFile;

// Shell scripts play the installers and the registry tool, and the tests judge the step by its
// status, its log and the files those scripts leave under state/. The runtime file there links
// them: the runtime installer creates it, while the reg script and the NeedsRuntime installer look
// for it. serveInstaller has to run before runStep, because it computes the MD5 that options()
// hands to the step. Paths are put in single quotes for the scripts, which copes with the space in
// "Program Files" but requires paths free of single quotes.
std::string shellQuoted(const std::string& path) {
  return "'" + path + "'";
}

// With this answer the step goes on to run the downloaded runtime installer; the host's own
// verifier in the failure table stops it before that.
testing::ScriptedSignatures acceptingSignatures() {
  testing::ScriptedSignatures signatures;
  signatures.answer = std::string("Microsoft Corporation");
  return signatures;
}

// NeedsRuntime exits with 7 until the runtime file exists and installs from then on; Fails exits
// with 7 on each run.
enum class InstallerMode { Installs, NeedsRuntime, Fails };

// Members initialise in declaration order and before the constructor body: tmp comes first because
// the paths and the environment are built from it.
class VirtualBoxStepIntegration : public ::testing::Test {
 protected:
  VirtualBoxStepIntegration() {
    // Each call becomes one line with every argument in its own brackets, so a test can tell where
    // arguments begin and end. The answer depends only on the runtime file: present gives an
    // Installed value of 0x1 and exit 0, absent gives an error and exit 1. The raw string leaves
    // \r\n for the shell's printf to expand.
    writeFile(bin / "reg", fmt::format(R"(#!/bin/sh
for a in "$@"; do printf '[%s]' "$a"; done >> {calls}
echo >> {calls}
if [ -f {runtime} ]; then
  printf '\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64\r\n'
  printf '    Installed    REG_DWORD    0x1\r\n\r\n'
  exit 0
fi
echo 'ERROR: The system was unable to find the specified registry key or value.' >&2
exit 1
)",
                                       fmt::arg("calls", shellQuoted(state("reg-calls"))),
                                       fmt::arg("runtime", shellQuoted(state("runtime")))));
    // The PATH lookup needs the execute bit to pick this script.
    fs::permissions(bin / "reg", fs::perms::owner_all);
    // The scripts append with >> and touch, neither of which creates a missing directory.
    fs::create_directories(tmp.path() / "state");
  }

  std::string state(const std::string& name) const { return tmp.file("state/" + name); }

  // Serves an installer script that records its runs and then behaves as `mode` says.
  void serveInstaller(InstallerMode mode) {
    const std::string dir = shellQuoted(fs::path(vboxManage).parent_path().string());
    const std::string tool = shellQuoted(vboxManage);
    // Installing means writing a second small script to the VBoxManage path, which prints a
    // version when run. The doubled backslashes leave \n for the shell's printf to turn into line
    // breaks.
    const std::string install = "mkdir -p " + dir +
                                "\nprintf '#!/bin/sh\\necho 7.0.18r162988\\n' > " + tool +
                                "\nchmod +x " + tool + "\nexit 0\n";
    std::string body;
    switch (mode) {
      case InstallerMode::Installs:
        body = install;
        break;
      case InstallerMode::NeedsRuntime:
        // The check comes before the install part, so the same served file fails on a first run
        // and succeeds once the runtime has been registered.
        body = fmt::format("if [ ! -f {} ]; then echo 'runtime missing' >&2; exit 7; fi\n{}",
                           shellQuoted(state("runtime")), install);
        break;
      case InstallerMode::Fails:
        body = "echo 'setup failed' >&2\nexit 7\n";
        break;
    }
    // The run is recorded before the body, so a run that ends in exit 7 counts too. The echoed
    // arguments let tests check from the log how the installer was called.
    std::string script =
        fmt::format("#!/bin/sh\necho \"vbox installer run: $*\"\necho run >> {}\n{}",
                    shellQuoted(state("vbox-runs")), body);
    writeFile(tmp.path() / "served/VirtualBox.exe", script);
    server.serveFile("/tool/VirtualBox.exe", tmp.path() / "served/VirtualBox.exe");
    // The script text differs by mode, so the checksum is taken from the file just served.
    auto md5 = fileMD5((tmp.path() / "served/VirtualBox.exe").string());
    ASSERT_TRUE(md5);
    installerMD5 = *md5;
  }

  // Serves a runtime installer script that registers the runtime and ends with exitCode.
  void serveRuntime(int exitCode) {
    // The runtime file is created before the exit, so it exists even when exitCode reports a
    // failure.
    server.serveBytes("/vs/17/release/vc_redist.x64.exe",
                      fmt::format("#!/bin/sh\necho \"vc runtime run: $*\"\ntouch {}\nexit {}\n",
                                  shellQuoted(state("runtime")), exitCode));
  }

  // Built anew for each run, so it carries the MD5 of the installer served last.
  VirtualBoxOptions options() const {
    VirtualBoxOptions o;
    o.Logger = log.logger;
    o.VBoxManagePath = vboxManage;
    o.VBoxInstallerName = "virtualbox.exe";
    o.VBoxUrl = server.url("/tool/VirtualBox.exe");
    o.VBoxMD5 = installerMD5;
    o.VcRedistURL = server.url("/vs/17/release/vc_redist.x64.exe");
    o.VBoxWorkDir = workDir;
    return o;
  }

  // Only the signature verifier varies between tests; the process runner, environment and system
  // information are the host's own.
  Status runStep(SignatureVerifier& signatures) {
    StepContext ctx{*runner, clock, *system, *adapters, signatures, *environment, {}, nullptr};
    return EnsureVirtualBoxInstalled(options(), ctx);
  }

  void expectWorkDirEmpty() const {
    // Checked first because fs::is_empty throws when the directory does not exist.
    ASSERT_TRUE(fs::is_directory(workDir));
    EXPECT_TRUE(fs::is_empty(workDir)) << "downloaded installers must not remain";
  }

  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  std::string workDir = tmp.file("app/vbox");
  std::string vboxManage = tmp.file("Program Files/Oracle/VirtualBox/VBoxManage");
  std::string installerMD5;
  // bin goes first so that reg resolves to the script, and the old PATH follows so that the
  // scripts still find mkdir, chmod and touch. The profile folders point into tmp, which keeps
  // shortcut removal away from the real desktop and start menu.
  testing::EnvGuard env{
      {"PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")},
      {"USERPROFILE", tmp.file("user")},
      {"APPDATA", tmp.file("roaming")},
      {"PUBLIC", tmp.file("public")},
      {"ProgramData", tmp.file("programdata")}};
  LoopbackServer server;
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
  std::unique_ptr<EnvironmentVariables> environment = makeHostEnvironmentVariables();
  SystemClock clock;
  std::unique_ptr<SystemInfo> system = makeHostSystemInfo();
  std::unique_ptr<NetworkAdapterSource> adapters = makeHostNetworkAdapterSource();
  testing::CapturedLog log;
};

TEST_F(VirtualBoxStepIntegration, InstallsRemovesShortcutsAndThenFindsItInstalled) {
  serveInstaller(InstallerMode::Installs);
  const std::string desktop = tmp.file("user/Desktop/Oracle VM VirtualBox.lnk");
  const std::string startMenu = tmp.file(
      "programdata/Microsoft/Windows/Start Menu/Programs/Oracle VM VirtualBox/Oracle VM "
      "VirtualBox.lnk");
  writeFile(desktop, "lnk");
  writeFile(startMenu, "lnk");
  auto signatures = acceptingSignatures();

  ASSERT_TRUE(runStep(signatures));

  EXPECT_TRUE(fileExists(vboxManage));
  EXPECT_FALSE(fs::exists(desktop));
  EXPECT_FALSE(fs::exists(startMenu));
  const std::string logged = log.text();
  EXPECT_THAT(logged, HasSubstr("vbox installer run: --silent\n"));
  EXPECT_THAT(logged, HasSubstr("|[step:virtualbox] removed shortcut " + desktop + "\r\n"));
  EXPECT_THAT(logged, HasSubstr("|[step:virtualbox] removed shortcut " + startMenu + "\r\n"));
  // An installer that succeeds at once never leads to a registry query.
  EXPECT_THAT(readLines(state("reg-calls")), IsEmpty());
  expectWorkDirEmpty();

  // A second run ends at the presence check.
  server.clearRequests();
  ASSERT_TRUE(runStep(signatures));
  EXPECT_THAT(log.text(), HasSubstr("VirtualBox already installed: " + vboxManage));
  EXPECT_THAT(server.requests(), IsEmpty());
  // Still the one run from the first pass.
  EXPECT_EQ(readLines(state("vbox-runs")).size(), 1u);
}

TEST_F(VirtualBoxStepIntegration, FailedInstallerGetsTheRuntimeAndSucceedsOnRetry) {
  serveInstaller(InstallerMode::NeedsRuntime);
  serveRuntime(0);
  auto signatures = acceptingSignatures();

  ASSERT_TRUE(runStep(signatures));

  EXPECT_TRUE(fileExists(vboxManage));
  const std::string query =
      R"([query][HKLM\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64][/v][Installed])";
  EXPECT_EQ(readLines(state("reg-calls")), (std::vector<std::string>{query, query}));
  // The first run exits with 7 for want of the runtime file, the second finds it and installs.
  EXPECT_EQ(readLines(state("vbox-runs")).size(), 2u);
  const std::string logged = log.text();
  EXPECT_THAT(logged, HasSubstr("runtime missing\n"));
  EXPECT_THAT(logged, HasSubstr("virtualbox installation failed (exit status 7), ensuring VC++ "
                                "redistributable"));
  EXPECT_THAT(logged, HasSubstr("vc runtime run: /install /quiet /norestart\n"));
  EXPECT_THAT(logged, HasSubstr("VC++ redistributable installed successfully"));
  expectWorkDirEmpty();
}

TEST_F(VirtualBoxStepIntegration, FailuresLeaveNoInstallerBehind) {
  struct Case {
    const char* name;
    InstallerMode installer;
    bool runtimePresent;
    int runtimeExit;
    bool hostVerifier;  // the platform's own check, which refuses everything here
    std::string error;
    // In the cases where this is false the served exit code plays no part.
    bool runtimeRan;
  };
  const std::string runtimePath = workDir + "/vc_redist.x64.exe";
  const Case cases[] = {
      {"unverifiable runtime is never run", InstallerMode::NeedsRuntime, false, 0, true,
       "run installer failed and vc++ install failed: signature of " + runtimePath +
           " could not be verified: no code-signature check on this host for " + runtimePath,
       false},
      {"runtime installer fails", InstallerMode::NeedsRuntime, false, 5, false,
       "run installer failed and vc++ install failed: install vc++ redistributable failed: "
       "exit status 5",
       true},
      {"installer fails twice", InstallerMode::Fails, true, 0, false,
       "run installer failed after vc++ install: exit status 7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // All cases share one fixture, so the runtime file and run records of the previous case have
    // to go first.
    fs::remove_all(tmp.path() / "state", ec);
    fs::create_directories(tmp.path() / "state");
    if (c.runtimePresent) writeFile(state("runtime"), "");
    // Without this, the "vc runtime run:" line of the second case would still be found in the
    // third, which expects none.
    log.sink->clear();
    serveInstaller(c.installer);
    serveRuntime(c.runtimeExit);
    auto accepting = acceptingSignatures();
    auto hostSignatures = makeHostSignatureVerifier();
    // The cast gives both branches the same type, so the reference binds to the chosen verifier
    // itself.
    SignatureVerifier& signatures =
        c.hostVerifier ? *hostSignatures : static_cast<SignatureVerifier&>(accepting);

    auto status = runStep(signatures);

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(log.text().find("vc runtime run:") != std::string::npos, c.runtimeRan);
    // The second case shows the difference: its runtime installer exits with 5 but has already
    // created the file.
    EXPECT_EQ(fs::exists(state("runtime")), c.runtimePresent || c.runtimeRan);
    // In the second case the runtime file exists by now, so another installer run would have
    // succeeded; its absence shows that the step gave up without retrying.
    EXPECT_FALSE(fs::exists(vboxManage));
    expectWorkDirEmpty();
  }
}

}  // namespace
}  // namespace pelira
