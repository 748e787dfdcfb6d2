/*
 * Drives EnsureVirtualBoxInstalled, vcRedistInstalled and cleanupShortcuts without installing
 * anything. A loopback server hands out the downloads, a scripted process runner stands in for the
 * installers and the registry tool, and a scripted verifier answers the signature check. Runs are
 * queued before the step starts, and their effects check the state of the disk while a program
 * would be running. Afterwards the tests compare log messages, recorded calls, server requests and
 * leftover files. The path under test goes from the settings check to the presence check,
 * download, install and, if the install fails, to the runtime and one retry.
 */
#include "pipeline/step_helpers.hpp"
#include "pipeline/steps/2_virtualbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/restart_advice.hpp"
#include "support/fake_process_runner.hpp"
#include "support/host_expectations.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using testing::anyCall;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeProcessRunner;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::MapEnvironment;
using testing::ScriptedCall;
using testing::ScriptedSignatures;
using testing::TempDir;
using testing::unstartable;

// The exact bytes the server hands out as the installer. Changing this text means recomputing the
// digest below, or the download is rejected before anything runs.
constexpr std::string_view kInstallerBody = "pretend VirtualBox installer";
// MD5 of kInstallerBody.
constexpr std::string_view kInstallerMD5 = "a710c7dd2cee861fe05bf9870451875d";
// This answer and the next differ only in the final value, 0x1 against 0x0, so a reader that
// merely looks for the key or the value name cannot tell them apart.
constexpr std::string_view kRegistered =
    "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64\r\n"
    "    Installed    REG_DWORD    0x1\r\n\r\n";
constexpr std::string_view kNotRegistered =
    "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64\r\n"
    "    Installed    REG_DWORD    0x0\r\n\r\n";
constexpr std::string_view kRegAbsent =
    "ERROR: The system was unable to find the specified registry key or value.\r\n";

// Puts the step's prefix before a message, so that expected lines match whole log entries.
std::string tagged(std::string_view message) {
  return std::string("[step:virtualbox] ") + std::string(message);
}

// Gives each test its own directory, server, runner and log. The defaults describe a machine
// without VirtualBox where both downloads succeed and the runtime carries the accepted signer; a
// test then changes only what it is about.
class VirtualBoxStepTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so the server can already take its two files.
  VirtualBoxStepTest() {
    server.serveBytes("/tool/VirtualBox-Win.exe", std::string(kInstallerBody));
    server.serveBytes("/vs/17/release/vc_redist.x64.exe", "pretend runtime installer");
    signatures.answer = std::string("Microsoft Corporation");
  }

  // Returns a complete, valid set that a test may alter before passing it to runStep. AdviceDir is
  // not set here; the restart test sets it itself.
  VirtualBoxOptions options() const {
    VirtualBoxOptions o;
    o.Logger = log.logger;
    o.VBoxManagePath = vboxManage;
    o.VBoxInstallerName = "virtualbox.exe";
    o.VBoxUrl = server.url("/tool/VirtualBox-Win.exe");
    o.VBoxMD5 = std::string(kInstallerMD5);
    o.VcRedistURL = server.url("/vs/17/release/vc_redist.x64.exe");
    o.VBoxWorkDir = workDir;
    return o;
  }

  Status runStep() { return runStep(options()); }
  // Builds a new context for each run but keeps the fixture's runner and signatures, so what they
  // record can be examined afterwards.
  Status runStep(const VirtualBoxOptions& o) {
    auto ctx = contextWith(runner, signatures);
    return EnsureVirtualBoxInstalled(o, ctx);
  }
  // The step's context over these tools; the clock, system and adapters go unused.
  StepContext contextWith(ProcessRunner& tools, SignatureVerifier& verifier) {
    return StepContext{tools, clock, system, adapters, verifier, environment, {}, nullptr};
  }

  std::vector<std::string> messages() const { return log.messages(); }

  // The VirtualBox installer run; `installs` leaves VBoxManage behind as the real one would.
  ScriptedCall installerRun(int exitCode, bool installs = false) {
    // An exit code of 0 with `installs` false plays an installer that claims success yet leaves no
    // tool, which the check after installation must notice.
    ScriptedCall call;
    call.expectArgs = {"--silent"};
    call.exitCode = exitCode;
    call.out = "installer says hello\n";
    std::string target = vboxManage;
    // The effect holds `this`, so a scripted call must not outlive the fixture. It runs during the
    // fake process run, which is the only moment when the downloaded installer can be seen: the
    // step deletes it later.
    call.effect = [this, installs, target](const ProcessRequest& request) {
      EXPECT_EQ(request.program, installerPath);
      EXPECT_TRUE(fileExists(request.program)) << "installer must exist while it runs";
      if (installs) testing::writeFile(target, "stand-in");
    };
    return call;
  }
  // Scripts one query for the runtime's Installed value. The arguments must match word for word,
  // and the effect adds that the program is the host's own reg tool.
  ScriptedCall regQuery(int exitCode, std::string_view output) {
    ScriptedCall call;
    call.expectArgs = {"query", R"(HKLM\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64)",
                       "/v", "Installed"};
    call.exitCode = exitCode;
    call.out = std::string(output);
    call.effect = [](const ProcessRequest& request) {
      EXPECT_EQ(request.program, testing::hostSystemTool("reg"));
    };
    return call;
  }
  // Scripts the runtime's installer. The file must be on disk while it runs, although it has to be
  // gone when the step ends.
  ScriptedCall runtimeRun(int exitCode) {
    ScriptedCall call;
    call.expectArgs = {"/install", "/quiet", "/norestart"};
    call.exitCode = exitCode;
    call.effect = [this](const ProcessRequest& request) {
      EXPECT_EQ(request.program, runtimePath);
      EXPECT_TRUE(fileExists(request.program));
    };
    return call;
  }

  // Covers both downloads, whichever of them the case fetched; a runtime that was never needed
  // passes simply by being absent.
  void expectNoDownloadsLeft() const {
    EXPECT_FALSE(fs::exists(installerPath));
    EXPECT_FALSE(fs::exists(runtimePath));
  }

  // Members are initialised in declaration order: workDir and vboxManage are built from tmp, and
  // the two download paths from workDir. Moving tmp below them would read it before it exists.
  TempDir tmp;
  std::string workDir = testing::inDir(tmp.str(), "app", "vbox");
  std::string vboxManage = tmp.file("Program Files/Oracle/VirtualBox/VBoxManage.exe");
  std::string installerPath = testing::inDir(workDir, "virtualbox.exe");
  std::string runtimePath = testing::inDir(workDir, "vc_redist.x64.exe");
  LoopbackServer server;
  FakeProcessRunner runner;
  ScriptedSignatures signatures;
  MapEnvironment environment;
  testing::FakeClock clock;
  testing::FakeSystemInfo system;
  testing::FakeAdapters adapters;
  testing::CapturedLog log;
};

// USERPROFILE points at a home that does hold a shortcut, so its survival shows that shortcuts are
// removed only after an installation by this step. The work directory is still created, because
// that happens before the presence check.
TEST_F(VirtualBoxStepTest, PresentToolEndsTheStepWithoutDownloadOrRun) {
  testing::writeFile(vboxManage, "installed");
  testing::writeFile(tmp.file("home/Desktop/Oracle VM VirtualBox.lnk"), "shortcut");
  environment.values["USERPROFILE"] = tmp.file("home");

  ASSERT_TRUE(runStep());

  EXPECT_THAT(messages(), ElementsAre(tagged("virtualbox step started"),
                                      tagged("VirtualBox already installed: " + vboxManage),
                                      tagged("virtualbox step finished")));
  EXPECT_THAT(runner.calls(), IsEmpty());
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_TRUE(fs::exists(tmp.file("home/Desktop/Oracle VM VirtualBox.lnk")));
  EXPECT_TRUE(fs::is_directory(workDir));
}

// Most cases also clear a setting that is checked later, so the message proves the order. For
// "tool path" both VBoxManagePath and VcRedistURL are empty, and only the first is reported. The
// tool is present throughout, yet each case fails, so its presence does not excuse a missing
// setting.
TEST_F(VirtualBoxStepTest, SettingsAreCheckedInOrderBeforeThePresenceCheck) {
  testing::writeFile(vboxManage, "installed");
  struct Case {
    const char* name;
    void (*clear)(VirtualBoxOptions&);
    const char* error;
  };
  const Case cases[] = {
      {"work dir first of all",
       [](VirtualBoxOptions& o) {
         // Resets everything but the logger, so the work directory's error must come ahead of
         // complaints about other settings.
         VirtualBoxOptions empty;
         empty.Logger = o.Logger;
         o = empty;
       },
       "create vboxwork dir: dir path is empty"},
      {"tool path",
       [](VirtualBoxOptions& o) {
         o.VBoxManagePath.clear();
         o.VcRedistURL.clear();
       },
       "VBoxManagePath is required"},
      {"installer name",
       [](VirtualBoxOptions& o) {
         o.VBoxInstallerName.clear();
         o.VBoxUrl.clear();
       },
       "VBoxInstallerName is required"},
      {"url",
       [](VirtualBoxOptions& o) {
         o.VBoxUrl.clear();
         o.VBoxMD5.clear();
       },
       "VBoxUrl is required"},
      {"md5", [](VirtualBoxOptions& o) { o.VBoxMD5.clear(); }, "VBoxMD5 is required"},
      {"runtime url even with VirtualBox present",
       [](VirtualBoxOptions& o) { o.VcRedistURL.clear(); }, "VcRedistURL is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    c.clear(o);
    auto status = runStep(o);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
  }
  EXPECT_THAT(runner.calls(), IsEmpty());
}

// A plain file named app blocks the creation of app/vbox. The test pins the step's own wording and
// the path, and leaves the rest of the message open.
TEST_F(VirtualBoxStepTest, WorkDirThatCannotBeCreatedFails) {
  testing::writeFile(tmp.file("app"), "a file where the directory should be");
  auto status = runStep();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("create vboxwork dir: create dir " + workDir));
}

// The plain path: one download, one run, no fallback. The runtime must not even be requested when
// the first install succeeds.
TEST_F(VirtualBoxStepTest, FreshInstallRunsInstallerHiddenIntoTheLogAndRemovesIt) {
  runner.expect(installerRun(0, true));

  ASSERT_TRUE(runStep());

  EXPECT_THAT(messages(), ElementsAre(tagged("virtualbox step started"),
                                      tagged("downloading installer from " + options().VBoxUrl),
                                      tagged("installing VirtualBox silently"),
                                      tagged("removing VirtualBox shortcuts"),
                                      tagged("virtualbox step finished")));
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].hideWindow);
  EXPECT_EQ(calls[0].out.target, OutputTarget::Sink);
  EXPECT_EQ(calls[0].err.target, OutputTarget::Sink);
  // Both streams must go to the very logger the step was given, not to an equal one; the
  // installer's greeting in the log text then shows the output arrived.
  EXPECT_EQ(calls[0].out.sink, log.logger.get());
  EXPECT_EQ(calls[0].err.sink, log.logger.get());
  EXPECT_THAT(log.text(), HasSubstr("installer says hello\n"));
  EXPECT_EQ(server.requestCount("/tool/VirtualBox-Win.exe"), 1);
  EXPECT_EQ(server.requestCount("/vs/17/release/vc_redist.x64.exe"), 0);
  expectNoDownloadsLeft();
  EXPECT_TRUE(fs::is_directory(workDir));
}

// Exit code 3010 is the Windows Installer code for success with a restart required. The step
// therefore succeeds without a fallback, logs the warning and stores the advice in AdviceDir,
// where pendingRestartAdvice finds it.
TEST_F(VirtualBoxStepTest, ARestartAskedForIsAWarningKeptForTheDoneScreen) {
  const std::string why = "the VirtualBox installer asks for a restart of the computer";
  auto o = options();
  o.AdviceDir = testing::inDir(tmp.str(), "app");
  runner.expect(installerRun(3010, true));

  ASSERT_TRUE(runStep(o));

  EXPECT_THAT(messages(), ::testing::Contains(tagged("warning: " + why)));
  EXPECT_EQ(pendingRestartAdvice(o.AdviceDir), why);
  // Given before the computer last started: settled, and forgotten.
  testing::writeFile(testing::inDir(o.AdviceDir, "restart_advised"), "1000\n" + why + "\n");
  // This read also deletes the stale file, so the second read below starts with no file and must
  // still return an empty string.
  EXPECT_EQ(pendingRestartAdvice(o.AdviceDir), "");
  EXPECT_FALSE(fs::exists(fsPath(testing::inDir(o.AdviceDir, "restart_advised"))));
  EXPECT_EQ(pendingRestartAdvice(o.AdviceDir), "");
}

// The digest after "got" is that of the bytes served, so it was computed from the real download.
// The check comes before the run, and a rejected file is deleted as well.
TEST_F(VirtualBoxStepTest, WrongInstallerDigestRunsNothingAndLeavesNoFile) {
  auto o = options();
  o.VBoxMD5 = "00000000000000000000000000000000";
  auto status = runStep(o);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            fmt::format("download installer failed: md5 mismatch, expect {} got {}", o.VBoxMD5,
                        kInstallerMD5));
  EXPECT_THAT(runner.calls(), IsEmpty());
  expectNoDownloadsLeft();
}

// Only the step's prefix is compared, which leaves the wording of the download error free to
// change.
TEST_F(VirtualBoxStepTest, MissingInstallerDownloadFails) {
  auto o = options();
  o.VBoxUrl = server.url("/tool/missing.exe");
  auto status = runStep(o);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), ::testing::StartsWith("download installer failed: "));
  EXPECT_THAT(runner.calls(), IsEmpty());
  expectNoDownloadsLeft();
}

// The step goes on to install although something exists at the path, so existence alone is not
// enough. The scripted installer exits with 0 but changes nothing, and the later check fails. That
// failure starts no fallback, hence a single call, and it comes before the shortcuts are touched.
TEST_F(VirtualBoxStepTest, DirectoryAtToolPathCountsAsAbsentAndFailsThePostCheck) {
  fs::create_directories(vboxManage);
  testing::writeFile(tmp.file("home/Desktop/Oracle VM VirtualBox.lnk"), "shortcut");
  environment.values["USERPROFILE"] = tmp.file("home");
  runner.expect(installerRun(0));

  auto status = runStep();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "VirtualBox not detected at " + vboxManage + " after installation");
  EXPECT_EQ(runner.calls().size(), 1u);
  expectNoDownloadsLeft();
  EXPECT_TRUE(fs::exists(tmp.file("home/Desktop/Oracle VM VirtualBox.lnk")));
}

// Follows the longest path: the install fails with 1, the runtime is not registered, it is
// installed, a second query confirms it, and the retry succeeds. The calls are numbered 0
// installer, 1 query, 2 runtime, 3 query, 4 retry, which the index lists below rely on.
TEST_F(VirtualBoxStepTest, RuntimeFallbackLogsEachStageInOrder) {
  runner.expect(installerRun(1))
      .expect(regQuery(1, kRegAbsent))
      .expect(runtimeRun(0))
      .expect(regQuery(0, kRegistered))
      .expect(installerRun(0, true));

  ASSERT_TRUE(runStep());

  EXPECT_THAT(
      messages(),
      ElementsAre(tagged("virtualbox step started"),
                  tagged("downloading installer from " + options().VBoxUrl),
                  tagged("installing VirtualBox silently"),
                  tagged("virtualbox installation failed (exit status 1), ensuring VC++ "
                         "redistributable"),
                  tagged("downloading VC++ redistributable from " + options().VcRedistURL),
                  tagged("installing VC++ redistributable"),
                  tagged("VC++ redistributable installed successfully"),
                  tagged("retrying VirtualBox installation after VC++ setup"),
                  tagged("removing VirtualBox shortcuts"), tagged("virtualbox step finished")));
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 5u);
  // Installers hidden with output into the log; the registry tool hidden too, and captured.
  for (int i : {0, 2, 4}) {
    EXPECT_TRUE(calls[i].hideWindow) << i;
    EXPECT_EQ(calls[i].out.sink, log.logger.get()) << i;
    EXPECT_EQ(calls[i].err.sink, log.logger.get()) << i;
  }
  // The queries' output is captured rather than logged because the step has to read the answer;
  // merging the streams keeps the tool's error text for messages.
  for (int i : {1, 3}) {
    EXPECT_TRUE(calls[i].hideWindow) << i;
    EXPECT_TRUE(calls[i].mergeErrIntoOut) << i;
    EXPECT_EQ(calls[i].out.target, OutputTarget::Capture) << i;
  }
  // Exactly one signature check, on the runtime and while the file was on disk. The VirtualBox
  // installer is checked by its MD5 instead.
  EXPECT_THAT(signatures.checked, ElementsAre(runtimePath));
  EXPECT_TRUE(signatures.existedWhenChecked);
  expectNoDownloadsLeft();
}

// The outcomes of the install, runtime and retry sequence. Programs are named by label so
// each case shows which runs happened.
TEST_F(VirtualBoxStepTest, FallbackSequences) {
  // `runs` pairs each scripted call with a label and is also the exact order expected. `signer` is
  // what the verifier answers: a name, or a failure when there is no valid signature.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ScriptedCall>> runs;
    Result<std::string> signer;
    std::string error;  // empty: success
  };
  const Result<std::string> microsoft = std::string("Microsoft Corporation");
  const std::string runtimeErr = "run installer failed and vc++ install failed: ";
  // Exit codes of the runtime's installer choose the path. After 0, 3010 or 1641 the registry is
  // queried again before the retry; 1638 skips that query and retries at once; 1603 ends the step.
  // A failure inside the runtime part gets the runtimeErr prefix, while a failed second VirtualBox
  // run has its own message.
  std::vector<Case> cases = {
      {"runtime already registered: one retry",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"installer fails twice",
       {{"vbox", installerRun(1)}, {"reg", regQuery(0, kRegistered)}, {"vbox", installerRun(2)}},
       microsoft,
       "run installer failed after vc++ install: exit status 2"},
      {"value 0x0 means not installed",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(0, kNotRegistered)},
        {"vcredist", runtimeRun(0)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"failed query counts as not installed",
       {{"vbox", installerRun(1)},
        {"reg", unstartable()},
        {"vcredist", runtimeRun(0)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"runtime installed, restart required",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(3010)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"runtime installed, restart started",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(1641)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"a newer runtime is there: no check of the registry, the retry follows",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(1638)},
        {"vbox", installerRun(0, true)}},
       microsoft,
       ""},
      {"runtime installer fails",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(1603)}},
       microsoft,
       runtimeErr + "install vc++ redistributable failed: exit status 1603"},
      {"VirtualBox installed after the runtime, restart required",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(0, kRegistered)},
        {"vbox", installerRun(3010, true)}},
       microsoft,
       ""},
      {"runtime not registered after its install",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(0)},
        {"reg", regQuery(1, kRegAbsent)}},
       microsoft,
       runtimeErr + "vc++ redistributable installation verification failed"},
      {"registry tool fails after the runtime install",
       {{"vbox", installerRun(1)},
        {"reg", regQuery(1, kRegAbsent)},
        {"vcredist", runtimeRun(0)},
        {"reg", regQuery(5, "ERROR: Access is denied.\r\n")}},
       microsoft,
       runtimeErr + "verify vc++ redistributable failed: exit status 5 (ERROR: Access is denied.)"},
      {"unsigned runtime is never run",
       {{"vbox", installerRun(1)}, {"reg", regQuery(1, kRegAbsent)}},
       fail("no trust"),
       runtimeErr + "signature of " + runtimePath + " could not be verified: no trust"},
      {"runtime signed by someone else is never run",
       {{"vbox", installerRun(1)}, {"reg", regQuery(1, kRegAbsent)}},
       std::string("Contoso Ltd"),
       runtimeErr + "signature of " + runtimePath +
           " could not be verified: signed by \"Contoso Ltd\", not Microsoft Corporation"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(vboxManage, ec);
    // A new runner per case keeps recorded calls and unused scripts from carrying over into the
    // next.
    FakeProcessRunner scripted;
    std::vector<std::string> labels;
    for (auto& [label, call] : c.runs) {
      scripted.expect(call);
      labels.push_back(label);
    }
    ScriptedSignatures verdict;
    verdict.answer = c.signer;
    auto ctx = contextWith(scripted, verdict);

    auto status = EnsureVirtualBoxInstalled(options(), ctx);

    if (c.error.empty()) {
      // The message is streamed only if the expectation fails, so error() is not called on a
      // successful status.
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
    std::vector<std::string> ran;
    // Turns the recorded programs back into labels. An unexpected program keeps its full path,
    // which makes the mismatch readable.
    for (const auto& call : scripted.calls()) {
      ran.push_back(call.program == testing::hostSystemTool("reg") ? "reg"
                    : call.program == installerPath                ? "vbox"
                    : call.program == runtimePath                  ? "vcredist"
                                                                   : call.program);
    }
    EXPECT_THAT(ran, ElementsAreArray(labels));
    // Nothing may stay queued, so a sequence that stops too early is caught here too.
    EXPECT_EQ(scripted.pending(), 0u);
    expectNoDownloadsLeft();
  }
}

// A program that cannot be started is handled like one that exits with an error. The runtime is
// already registered here, so the step goes straight to the retry without downloading it.
TEST_F(VirtualBoxStepTest, InstallerThatCannotStartTakesTheFallback) {
  ScriptedCall broken = installerRun(0);
  broken.failToStart = true;
  runner.expect(broken).expect(regQuery(0, kRegistered)).expect(installerRun(0, true));

  ASSERT_TRUE(runStep());

  EXPECT_THAT(messages(), ::testing::Contains(tagged("virtualbox installation failed (fork/exec " +
                                                     installerPath +
                                                     ": no such file or directory), ensuring VC++ "
                                                     "redistributable")));
  EXPECT_THAT(messages(), ::testing::Contains(tagged("VC++ redistributable already installed")));
}

// The first query reports the runtime as absent, which forces the download that then fails. No
// signature check may follow, and the installer fetched earlier must still be cleaned up.
TEST_F(VirtualBoxStepTest, RuntimeDownloadFailureIsWrapped) {
  auto o = options();
  o.VcRedistURL = server.url("/vs/missing.exe");
  runner.expect(installerRun(1)).expect(regQuery(1, kRegAbsent));

  auto status = runStep(o);

  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              ::testing::StartsWith("run installer failed and vc++ install failed: download vc++ "
                                    "redistributable failed: "));
  EXPECT_THAT(signatures.checked, IsEmpty());
  expectNoDownloadsLeft();
}

// With exit code 0 the value decides, and 1 means not installed. Other codes are errors, with the
// tool's output added in brackets without its line end: code 2 gives "exit status 2 (ERROR:
// Invalid syntax.)", while a silent 3 gives just "exit status 3". Failing to start is also an
// error here, although the step itself carries on as if the runtime were absent.
TEST(VcRedistInstalled, ReadsTheRegistryToolsAnswer) {
  struct Case {
    const char* name;
    ScriptedCall call;
    Result<bool> want;
  };
  const Case cases[] = {
      {"value 1", anyCall(0, std::string(kRegistered)), true},
      {"value 0", anyCall(0, std::string(kNotRegistered)), false},
      {"key absent", anyCall(1, "", std::string(kRegAbsent)), false},
      {"other exit code", anyCall(2, "", "ERROR: Invalid syntax.\r\n"),
       fail("exit status 2 (ERROR: Invalid syntax.)")},
      {"other exit code, silent", anyCall(3), fail("exit status 3")},
      {"not startable", unstartable(),
       fail("fork/exec " + testing::hostSystemTool("reg") + ": no such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessRunner runner;
    runner.expect(c.call);
    EXPECT_EQ(vcRedistInstalled(runner), c.want);
  }
}

// Calls cleanupShortcuts directly, with no step, server or runner around it.
class CleanupShortcutsTest : public ::testing::Test {
 protected:
  // Builds the two layouts the cleanup looks for: a link directly on a desktop, or one inside
  // VirtualBox's own Start Menu folder.
  std::string shortcut(const std::string& base, bool startMenu) const {
    return startMenu ? testing::inDir(base, "Microsoft", "Windows", "Start Menu", "Programs",
                                      "Oracle VM VirtualBox", "Oracle VM VirtualBox.lnk")
                     : testing::inDir(base, "Desktop", "Oracle VM VirtualBox.lnk");
  }
  TempDir tmp;
  MapEnvironment environment;
  testing::CapturedLog log;
};

// PUBLIC is set but holds no shortcut, so that place must be passed over without a log line or a
// stop: the one under ProgramData is still removed after it.
TEST_F(CleanupShortcutsTest, RemovesExistingShortcutsInOrderAndKeepsTheFolders) {
  environment.values = {{"USERPROFILE", tmp.file("user")},
                        {"APPDATA", tmp.file("roaming")},
                        {"PUBLIC", tmp.file("public")},
                        {"ProgramData", tmp.file("programdata")}};
  const std::string user = shortcut(tmp.file("user"), false);
  const std::string roaming = shortcut(tmp.file("roaming"), true);
  const std::string common = shortcut(tmp.file("programdata"), true);
  for (const auto& path : {user, roaming, common}) testing::writeFile(path, "lnk");

  cleanupShortcuts(log.logger.get(), environment);

  EXPECT_THAT(log.messages(),
              ElementsAre(tagged("removed shortcut " + user), tagged("removed shortcut " + roaming),
                          tagged("removed shortcut " + common)));
  for (const auto& path : {user, roaming, common}) EXPECT_FALSE(fs::exists(path)) << path;
  // Only the link goes; the Start Menu folder around it stays, even though it is now empty.
  EXPECT_TRUE(fs::is_directory(fsPath(roaming).parent_path()));
  EXPECT_TRUE(fs::is_directory(fsPath(common).parent_path()));
}

// Two variables name folders that were never created and the other two are unset; neither
// situation may produce a message.
TEST_F(CleanupShortcutsTest, NothingToRemoveLogsNothing) {
  environment.values = {{"USERPROFILE", tmp.file("user")}, {"APPDATA", tmp.file("roaming")}};
  cleanupShortcuts(log.logger.get(), environment);
  EXPECT_EQ(log.text(), "");
}

// An unset or empty variable would leave a path relative to the current directory.
TEST_F(CleanupShortcutsTest, SkipsShortcutsWhoseVariableIsUnsetOrEmpty) {
  const std::string relativeDesktop = "Desktop/Oracle VM VirtualBox.lnk";
  const std::string relativeStartMenu =
      "Microsoft/Windows/Start Menu/Programs/Oracle VM VirtualBox/Oracle VM VirtualBox.lnk";
  testing::writeFile(tmp.path() / relativeDesktop, "unrelated");
  testing::writeFile(tmp.path() / relativeStartMenu, "unrelated");
  // The empty variables cover the two desktop places. APPDATA and ProgramData are left unset,
  // which covers the Start Menu ones.
  environment.values = {{"USERPROFILE", ""}, {"PUBLIC", ""}};
  // The current directory belongs to the whole process. It is put back before the expectations, so
  // later tests are unaffected and the temporary directory is not in use when it is removed, which
  // Windows would refuse.
  auto previous = fs::current_path();
  fs::current_path(tmp.path());

  cleanupShortcuts(log.logger.get(), environment);

  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(tmp.path() / relativeDesktop));
  EXPECT_TRUE(fs::exists(tmp.path() / relativeStartMenu));
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace pelira
