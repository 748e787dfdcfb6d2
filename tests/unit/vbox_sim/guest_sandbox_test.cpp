/*
 * Runs real shell commands through runInGuestSandbox and checks what they print, how they end and
 * what they leave behind. The fixture gives each test its own machine state directory, and
 * guestUpperDir turns that into the place where the guest's file changes collect. Tests look from
 * two sides: inside through the command's output, and outside through the upper directory, the
 * mount table and the process table. Calls within one test share the state directory, so their
 * order matters where a later command relies on an earlier one. Whether the tests run at all
 * depends on the machine, and for the last two also on the user who started them.
 */
#include "guest_sandbox.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vboxsim {
namespace {

namespace fs = std::filesystem;
using pelira::testing::readFile;
using pelira::testing::TempDir;
using ::testing::HasSubstr;

class GuestSandboxTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running. An empty reason means the sandbox can be used.
  void SetUp() override {
    std::string reason = guestSandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "guest sandbox unavailable here: " << reason;
  }

  // The default limit of 20 seconds turns a hanging guest into a failed test. The network card
  // fields keep their defaults, so a test that needs a card sets them afterwards.
  GuestSandboxOptions options(const std::string& command, long timeoutMs = 20000) const {
    GuestSandboxOptions o;
    o.machineStateDir = state_.str();
    o.command = command;
    o.timeoutMs = timeoutMs;
    return o;
  }

  // For tests that expect the sandbox to start. A failed start is recorded without ending the
  // test, and the default result lets the remaining checks run. A command that exits non-zero is
  // not a failure here, so callers check exitCode themselves.
  GuestRunResult run(const std::string& command) const {
    auto result = runInGuestSandbox(options(command));
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result.value_or(GuestRunResult{});
  }

  fs::path upper() const { return guestUpperDir(state_.str()); }

  TempDir state_;
};

// The table as this process sees it, so comparing it before and after a run reveals a mount that
// leaked out of the guest.
std::string readMountTable() {
  return readFile("/proc/self/mountinfo");
}

// Any process on this machine whose argument vector is exactly `args` (NUL-separated).
bool processRunningWithArgs(const std::string& args) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile(entry.path() / "cmdline") == args) return true;
  }
  return false;
}

// A sleep duration no other test process on this machine uses (suites may run side by
// side), so that finding it in the process table means this test's guest left it running.
std::string uniqueSleep(int n) {
  // For example, n = 1 in process 4321 gives "1000.14321". The digit keeps two sleeps of one test
  // apart, and over 1000 seconds outlasts every time limit used here.
  return fmt::format("1000.{}{}", n, ::getpid());
}

// Whether some process runs `sleep <seconds>`.
bool sleepRunning(const std::string& seconds) {
  // The NULs are built as one-character strings because a "\0" inside a plain literal would end it
  // early. The kernel puts a NUL after the last argument too, hence the second one.
  return processRunningWithArgs("sleep" + std::string(1, '\0') + seconds + std::string(1, '\0'));
}

TEST_F(GuestSandboxTest, GuestWritesLandInUpperDirPersistAndNeverReachHost) {
  const std::string mounts = readMountTable();
  // If these paths already existed on the host, the checks after the first run would prove
  // nothing.
  ASSERT_FALSE(fs::exists("/etc/vbox-sim-sandbox-x"));
  ASSERT_FALSE(fs::exists("/opt/vbox-sim-sandbox-y"));

  GuestRunResult first =
      run("echo x-content > /etc/vbox-sim-sandbox-x && mkdir -p /opt/vbox-sim-sandbox-y && "
          "echo y-content > /opt/vbox-sim-sandbox-y/file && echo tmp > /tmp/kept");
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(readFile(upper() / "etc/vbox-sim-sandbox-x"), "x-content\n");
  EXPECT_EQ(readFile(upper() / "opt/vbox-sim-sandbox-y/file"), "y-content\n");
  EXPECT_FALSE(fs::exists("/etc/vbox-sim-sandbox-x"));
  EXPECT_FALSE(fs::exists("/opt/vbox-sim-sandbox-y"));

  // A new run on the same state directory must see the files of the first, /tmp included, and
  // still find /etc/passwd next to them.
  GuestRunResult second =
      run("cat /etc/vbox-sim-sandbox-x /opt/vbox-sim-sandbox-y/file /tmp/kept && "
          "rm /etc/vbox-sim-sandbox-x && test -f /etc/passwd");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.output, "x-content\ny-content\ntmp\n");

  // test exits with 1 for a missing file and with a higher status for its own errors, so exactly 1
  // is expected.
  GuestRunResult third = run("test -e /etc/vbox-sim-sandbox-x");
  EXPECT_EQ(third.exitCode, 1) << "a file the guest removed must stay removed";
  EXPECT_TRUE(fs::exists("/etc/passwd"));

  EXPECT_EQ(readMountTable(), mounts) << "no mount of the guest may show on the host";
}

TEST_F(GuestSandboxTest, ReportsHowTheCommandEnded) {
  struct Case {
    const char* name;
    const char* command;
    int exitCode;
    int termSignal;
  };
  // 127 is the shell's status for a command it cannot find. In the last case the shell kills
  // itself, which is reported as exit code -1 with signal 9, not as the 137 a calling shell would
  // show.
  for (const Case& c :
       {Case{"success", "true", 0, 0}, Case{"seven", "exit 7", 7, 0},
        Case{"hundred", "(exit 100)", 100, 0}, Case{"not found", "no-such-tool-here", 127, 0},
        Case{"killed", "kill -9 $$", -1, 9}}) {
    SCOPED_TRACE(c.name);
    GuestRunResult result = run(c.command);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_EQ(result.termSignal, c.termSignal);
    EXPECT_FALSE(result.timedOut);
  }
}

// Both streams end up in one string. The alternating writes would lose their order if the streams
// were collected separately.
TEST_F(GuestSandboxTest, KeepsStandardOutputAndErrorInOrder) {
  GuestRunResult result = run("echo one; echo two >&2; echo three; echo four >&2");
  EXPECT_EQ(result.output, "one\ntwo\nthree\nfour\n");
}

TEST_F(GuestSandboxTest, ShowsOnePhysicalCardWithItsAddress) {
  // Virtual cards are listed three times, once under class and twice under virtual, so uniq -u
  // drops them. A physical card appears once and remains.
  GuestSandboxOptions o = options(
      // The guest initialisation script's way of finding physical cards and the address.
      "(ls /sys/class/net; ls /sys/devices/virtual/net; ls /sys/devices/virtual/net) | sort | "
      "uniq -u; cat /sys/class/net/eth7/carrier /sys/class/net/eth7/address; "
      "test -e /sys/class/net/eth7/device && echo device; "
      "ip link show eth7 | grep -Po '(?<=ether )[0-9a-f:]+'");
  o.nicName = "eth7";
  o.nicMac = "08:00:27:aa:bb:0c";
  auto result = runInGuestSandbox(o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->output, "eth7\n1\n08:00:27:aa:bb:0c\ndevice\n08:00:27:aa:bb:0c\n");
  EXPECT_EQ(result->exitCode, 0);
}

TEST_F(GuestSandboxTest, RecordsServiceManagerCalls) {
  std::string command =
      "systemctl start zorvaned && systemctl enable zorvaned && "
      "service network restart";
  const bool hostHasSystemctl = fs::is_regular_file("/usr/bin/systemctl");
  // The absolute path bypasses the PATH lookup, and that call must be recorded as well.
  if (hostHasSystemctl) command += " && /usr/bin/systemctl restart NetworkManager";
  GuestRunResult result = run(command);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // relative_path() drops the leading slash. Without that, joining an absolute path would discard
  // upper() and read the host's own file.
  EXPECT_EQ(readFile(upper() / fs::path(kGuestSystemctlRecord).relative_path()),
            hostHasSystemctl ? "start zorvaned\nenable zorvaned\nrestart NetworkManager\n"
                             : "start zorvaned\nenable zorvaned\n");
  EXPECT_EQ(readFile(upper() / fs::path(kGuestServiceRecord).relative_path()), "network restart\n");
}

// Without the kill the call would wait out the sleeps, so its return at all is the proof;
// how fast it returns is not asserted.
TEST_F(GuestSandboxTest, TimeLimitKillsEveryGuestProcess) {
  const std::string first = uniqueSleep(1);
  const std::string second = uniqueSleep(2);
  // One sleep runs in the background and one in the foreground, so the 300 ms limit has to end
  // both. Output written before the limit is kept.
  auto result = runInGuestSandbox(
      options(fmt::format("echo started; sleep {} & sleep {}", first, second), 300));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->timedOut);
  EXPECT_EQ(result->exitCode, -1);
  EXPECT_EQ(result->output, "started\n");
  EXPECT_FALSE(sleepRunning(first));
  EXPECT_FALSE(sleepRunning(second));
}

TEST_F(GuestSandboxTest, BackgroundProcessesEndWithTheCommand) {
  const std::string seconds = uniqueSleep(3);
  // The redirection keeps the sleep from holding the guest's output open, so the command is over
  // as soon as the echo is done.
  GuestRunResult result = run(fmt::format("sleep {} > /dev/null 2>&1 & echo left", seconds));
  EXPECT_EQ(result.output, "left\n");
  EXPECT_FALSE(sleepRunning(seconds));
}

TEST_F(GuestSandboxTest, RejectsOptionsItCannotPassSafely) {
  struct Case {
    const char* name;
    std::string nic;
    std::string mac;
    std::string command;
    std::string message;
  };
  // Each row has one bad value, so the message shows which check refused it. The explicit length 6
  // is needed, since the literal would otherwise stop at the NUL and leave a valid "true".
  for (const Case& c :
       {Case{"nic with a slash", "../x", "08:00:27:00:00:01", "true",
             "guest sandbox: invalid network card name '../x'"},
        Case{"short mac", "eth0", "08:00:27", "true",
             "guest sandbox: invalid mac address '08:00:27'"},
        Case{"nul in command", "eth0", "08:00:27:00:00:01", std::string("true\0x", 6),
             "guest sandbox: the guest command contains a NUL byte"}}) {
    SCOPED_TRACE(c.name);
    GuestSandboxOptions o = options(c.command);
    o.nicName = c.nic;
    o.nicMac = c.mac;
    auto result = runInGuestSandbox(o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// A plain user gets the same guest through a user namespace.
// Started by root, the guest is root only inside: on the host it is an unprivileged
// account, and what it writes can carry neither set-uid rights nor device nodes.
TEST_F(GuestSandboxTest, RootsGuestIsAnUnprivilegedAccountOnTheHost) {
  if (geteuid() != 0) GTEST_SKIP() << "started by a plain user: the next test covers it";
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the race detector's thread rules out a user namespace";
#endif
  GuestRunResult result =
      run("id -u; cat /proc/self/uid_map; touch /etc/by-guest; "
          "awk '$2==\"/etc\"||$2==\"/tmp\"||$2==\"/\"{print $2, $4}' /proc/mounts");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = pelira::testing::splitLines(result.output);
  ASSERT_GE(lines.size(), 5u) << result.output;
  EXPECT_EQ(lines[0], "0");
  // The map reads inside id, outside id, count: root inside is 65534 outside, and no other id
  // exists in the guest.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(" *0 +65534 +1"));
  // The remaining lines are mount points with their options, at least one for each of the three
  // paths awk selects if none is mounted twice.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], HasSubstr("nosuid")) << lines[i];
    EXPECT_THAT(lines[i], HasSubstr("nodev")) << lines[i];
  }
  struct stat written {};
  ASSERT_EQ(::stat((upper() / "etc/by-guest").c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, 65534u);
}

TEST_F(GuestSandboxTest, PlainUserRunsInUserNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "already a plain user: every other test covers it";
#ifdef __SANITIZE_THREAD__
  // The race detector starts its own thread again in a forked child, and the kernel refuses a
  // new user namespace to a process with more than one thread.
  GTEST_SKIP() << "needs a single-threaded fork; runs in the other builds";
#endif
  constexpr uid_t kNobody = 65534;
  // The child gives up root before it starts the sandbox, so the state directory must belong to
  // the account it changes to.
  ASSERT_EQ(chown(state_.path().c_str(), kNobody, kNobody), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Dropping root cannot be undone, so it happens in a child. The child reports through a pipe,
  // because a failed expectation there would not reach this process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    std::string report;
    // The group goes first, since after setuid the process may no longer change it.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      report = "cannot become nobody";
    } else {
      auto result = runInGuestSandbox(options(
          "echo x > /etc/x && mkdir -p /opt/.ruv/scripts && echo l > /var/log/l && id -u && "
          "systemctl start console"));
      report = result ? std::to_string(result->exitCode) + "|" + result->output
                      : "error|" + result.error().message();
    }
    ssize_t ignored = write(pipeFds[1], report.data(), report.size());
    (void)ignored;
    // Leaves at once, so that the child neither returns into the test runner nor flushes output
    // buffers copied from the parent.
    _exit(0);
  }
  // While the parent holds this end open, the read loop below would never see the end of the data.
  close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  // Exit code, a bar, then the output: id -u prints 0 although the child runs as 65534 on the
  // host.
  EXPECT_EQ(report, "0|0\n");
  EXPECT_EQ(readFile(upper() / "etc/x"), "x\n");
  EXPECT_EQ(readFile(upper() / "var/log/l"), "l\n");
  EXPECT_EQ(readFile(upper() / fs::path(kGuestSystemctlRecord).relative_path()), "start console\n");
}

}  // namespace
}  // namespace vboxsim
