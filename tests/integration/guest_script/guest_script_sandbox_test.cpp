// The install command the step sends, run for real inside a throwaway guest root: the
// script's effects on the guest's files, network settings and services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "guest_sandbox.hpp"
#include "pipeline/guest_payload.hpp"
#include "pipeline/guest_script/guest_script.hpp"
#include "support/std_regex_matchers.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using pelira::testing::MatchesStdRegex;
using ::testing::ElementsAre;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Each test builds a Guest, places what the case needs, calls install() once or twice, and reads
// the outcome from the host side of the guest's upper directory. The text given to the sandbox is
// an optional prelude followed by the install command built from the script template and the node
// id. Installs on one Guest share its state directory, so a second run meets the files of the
// first, while separate Guests share nothing. The checks compare exit codes, whole files, the
// parsed script log and the recorded service commands.
const std::string kNodeId = "ruv0f1f2f3f4f5f6f7f8f9fafbfcfdfe";
// The level field is compared with its terminal colour codes, ESC[0;32m before the word and ESC[0m
// after it, so a script that logged plain INFO would fail every log check.
const std::string kInfo = "\x1b[0;32mINFO\x1b[0m";
const std::string kError = "\x1b[0;31mERROR\x1b[0m";
// Differs from the address in kNetworkFile, so a repaired file can be told from an untouched one.
const std::string kSandboxMac = "08:00:27:4e:c1:a2";

// Neither the name eth0 nor this address fits the default card, so the repair has to change
// DEVICE, NAME and HWADDR. The note after the address must go too: the expected text has none.
const std::string kNetworkFile =
    "TYPE='Ethernet'\n"
    "BOOTPROTO='dhcp'\n"
    "DEVICE='eth0'\n"
    "NAME='eth0'\n"
    "HWADDR=52:54:00:12:34:56 # the image's card\n"
    "ONBOOT='yes'\n";

// Builds the exact text a repair must leave. TYPE, BOOTPROTO, ONBOOT and the line order are fixed,
// and HWADDR stays unquoted; since whole files are compared, an added line or a changed quote
// fails.
std::string repairedNetworkFile(const std::string& nic, const std::string& mac) {
  return "TYPE='Ethernet'\n"
         "BOOTPROTO='dhcp'\n"
         "DEVICE='" +
         nic + "'\nNAME='" + nic + "'\nHWADDR=" + mac + "\nONBOOT='yes'\n";
}

// One script log line: time|level|message.
struct LogLine {
  // Holds the text between the first two bars, colour codes included, or "?" when the line has
  // fewer than two bars.
  std::string level;
  // Further bars after the second stay part of the message.
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
  friend std::ostream& operator<<(std::ostream& os, const LogLine& l) {
    // PrintToString writes the escape bytes of the level as visible text, so a mismatch in colour
    // codes can be read in the failure output.
    return os << "{" << ::testing::PrintToString(l.level) << ", " << l.message << "}";
  }
};

LogLine info(std::string message) {
  return {kInfo, std::move(message)};
}
LogLine error(std::string message) {
  return {kError, std::move(message)};
}

// A guest of its own: a state directory whose upper layer holds what the guest wrote.
class Guest {
 public:
  // The default name and address both differ from the placed network file, so a default guest
  // exercises the renaming as well as the new address.
  explicit Guest(std::string nicName = "enp0s3", std::string nicMac = kSandboxMac)
      : nic_(std::move(nicName)), mac_(std::move(nicMac)) {}

  // Runs `prelude` (guest set-up for the case), then the install command for nodeId.
  vboxsim::GuestRunResult install(const std::string& nodeId, const std::string& prelude = {}) {
    vboxsim::GuestSandboxOptions o;
    o.machineStateDir = state_.str();
    // The newline ends the prelude's last command before the install command begins; an empty
    // prelude merely leaves a blank first line.
    o.command = prelude + "\n" + buildInstallCommand(guestInitScriptTemplate(), nodeId);
    o.timeoutMs = 60000;
    o.nicName = nic_;
    o.nicMac = mac_;
    auto result = vboxsim::runInGuestSandbox(o);
    // ASSERT cannot be used in a function that returns a value. A sandbox that fails to run is
    // recorded here, and the caller goes on with a default result.
    EXPECT_TRUE(result) << result.error().message();
    return result.value_or(vboxsim::GuestRunResult{});
  }

  // relative_path() drops the leading slash. Without it, joining an absolute path would replace
  // the upper directory, and "/etc/x" would name the host's own file instead of "<upper>/etc/x".
  fs::path file(std::string_view guestPath) const {
    return fs::path(vboxsim::guestUpperDir(state_.str())) / fs::path(guestPath).relative_path();
  }
  std::string read(std::string_view guestPath) const { return readFile(file(guestPath)); }
  // Must be called before install(), because the script looks for this file during its run.
  void placeNetworkFile() const {
    writeFile(file("/etc/sysconfig/network-scripts/ifcfg-eth0"), kNetworkFile);
  }
  std::string serviceCalls() const { return read(vboxsim::kGuestSystemctlRecord); }

  // The script's log, each line checked for its time stamp.
  std::vector<LogLine> scriptLog() const {
    std::vector<LogLine> out;
    const std::string text = read(guestfile::kScriptLog);
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      // A last line without a newline still counts. When the text does end in a newline, start
      // reaches text.size() and no empty entry is added.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const auto first = line.find('|');
      // A missing first bar carries npos over to second, so the one check below covers lines with
      // no bar and lines with one.
      const auto second = first == std::string::npos ? first : line.find('|', first + 1);
      if (second == std::string::npos) {
        // Malformed lines are kept rather than dropped, so an exact comparison of the log also
        // fails on stray output.
        out.push_back({"?", line});
        continue;
      }
      EXPECT_THAT(line.substr(0, first),
                  MatchesStdRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
      // For "T|INFO|a|b" the bars found are at 1 and 6: the level is the 4 characters from 2,
      // "INFO", and the message is "a|b".
      out.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return out;
  }

 private:
  TempDir state_;
  std::string nic_;
  std::string mac_;
};

class GuestScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a host without sandbox support
    // reports a skip instead of failures.
    const std::string reason = vboxsim::guestSandboxUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "guest sandbox unavailable here: " << reason;
  }
};

// Order counts, as the whole record is compared. The restart line belongs to a successful network
// repair; cases without one expect the same text minus that line.
const char* const kFullServiceCalls =
    "restart NetworkManager\nstart zorvaned\nenable zorvaned\nstart console\nenable console\n";

TEST_F(GuestScriptTest, FirstRunSetsUpTheGuestAndASecondOnlyReportsDone) {
  Guest guest;
  guest.placeNetworkFile();

  auto first = guest.install(kNodeId);

  EXPECT_EQ(first.exitCode, 0) << first.output << guest.read(guestfile::kScriptLog);
  EXPECT_EQ(guest.read(guestfile::kIdentity), kNodeId + "\n");
  EXPECT_TRUE(fs::exists(guest.file(guestfile::kInitDoneMark)));
  EXPECT_FALSE(fs::exists(guest.file(guestfile::kScript)));
  // The script renames itself when it ends, so its filled-in text must survive under the new name,
  // and the next check wants it still executable.
  EXPECT_EQ(guest.read(std::string(guestfile::kScript) + "-done"),
            fillGuestScript(guestInitScriptTemplate(), kNodeId));
  EXPECT_NE(fs::status(guest.file(std::string(guestfile::kScript) + "-done")).permissions() &
                fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(guest.file("/etc/sysconfig/network-scripts/ifcfg-eth0")));
  EXPECT_EQ(guest.read("/etc/sysconfig/network-scripts/ifcfg-enp0s3"),
            repairedNetworkFile("enp0s3", kSandboxMac));
  EXPECT_EQ(guest.serviceCalls(), kFullServiceCalls);
  // ElementsAre demands exactly these lines in this order, which pins the sequence: network first,
  // then identity, services, the done mark, and the rename last.
  EXPECT_THAT(
      guest.scriptLog(),
      ElementsAre(info("found physical nic: enp0s3"), info("mac address of enp0s3: " + kSandboxMac),
                  info("updated config file: ifcfg-enp0s3"),
                  info("write nodeId to /etc/.zorvane-id: " + kNodeId),
                  info("start and enable zorvaned service"),
                  info("start and enable console service"),
                  info("create init done mark file: /etc/.win-vm-init-done"), info("init done"),
                  info("rename self to win_vm_init.sh-done")));

  auto second = guest.install(kNodeId);

  EXPECT_EQ(second.exitCode, 0) << second.output;
  // Only the second run's line is left, so the log starts afresh on each run.
  EXPECT_THAT(guest.scriptLog(), ElementsAre(info("init done")));
  EXPECT_EQ(guest.serviceCalls(), kFullServiceCalls) << "no service touched again";
  EXPECT_EQ(guest.read("/etc/sysconfig/network-scripts/ifcfg-enp0s3"),
            repairedNetworkFile("enp0s3", kSandboxMac));
  EXPECT_EQ(guest.read(guestfile::kIdentity), kNodeId + "\n");
  EXPECT_TRUE(fs::exists(guest.file(std::string(guestfile::kScript) + "-done")));
}

// Whatever the identifier file on the host holds reaches the guest as data only.
TEST_F(GuestScriptTest, IdentifierWithQuotesAndShellCodeStaysData) {
  // Each part tries a different way out: the single quotes would close a quoted string, $( ) and
  // backticks would run inside double quotes, and the literal \n would be expanded by a careless
  // echo or printf. The value ends in a real newline.
  const std::string hostile =
      "ruv'; touch /tmp/pwned1; echo '$(touch /tmp/pwned2)`touch /tmp/pwned3` \\n \"x\"\n";
  Guest guest;
  guest.placeNetworkFile();

  auto result = guest.install(hostile);

  EXPECT_EQ(result.exitCode, 0) << result.output << guest.read(guestfile::kScriptLog);
  // The value's own newline is kept and the script adds one, so the file ends in two.
  EXPECT_EQ(guest.read(guestfile::kIdentity), hostile + "\n");
  for (const char* f : {"/tmp/pwned1", "/tmp/pwned2", "/tmp/pwned3"}) {
    EXPECT_FALSE(fs::exists(guest.file(f))) << f;
  }
  EXPECT_TRUE(fs::exists(guest.file(guestfile::kInitDoneMark)));
  // The raw log is searched because scriptLog() splits at newlines and would cut this message at
  // the one it contains.
  EXPECT_THAT(guest.read(guestfile::kScriptLog),
              ::testing::HasSubstr("|write nodeId to /etc/.zorvane-id: " + hostile));
}

TEST_F(GuestScriptTest, ChoosesTheFirstPhysicalCardWithACableElseTheFirstInOrder) {
  // Extra cards in the guest's /sys: physical ones under a fake bus, virtual ones where
  // the kernel keeps them. Only enp0s3 has an address `ip link` knows.
  const std::string card =
      "card() { d=/sys/devices/$1/net/$2; mkdir -p $d; "
      "if [ -n \"$3\" ]; then echo $3 > $d/carrier; fi; ln -s ../../devices/$1/net/$2 "
      "/sys/class/net/$2; }\n";
  struct Case {
    const char* name;
    std::string prelude;
    std::string chosen;
    // True where enp0s3 is chosen, the one card whose address can be looked up.
    bool repaired;
  };
  // In the first case aaa1 sorts first but has carrier 0, so enp0s3 wins. With no cable, aaa1 wins
  // over enp0s3 and zzz9 by name, although zzz9 was created before it. An empty third argument
  // creates no carrier file, so aaa1 is passed over for bbb2. Virtual cards lose even with carrier
  // 1.
  const Case cases[] = {
      {"cable on a card that sorts later",
       "card fake aaa1 0\ncard virtual docker0 1\ncard fake zzz9 0\n", "enp0s3", true},
      {"no cable anywhere",
       "echo 0 > /sys/class/net/enp0s3/carrier\ncard fake zzz9 0\ncard fake aaa1 0\n"
       "card virtual docker0 1\n",
       "aaa1", false},
      {"unreadable carrier is no cable",
       "echo 0 > /sys/class/net/enp0s3/carrier\ncard fake aaa1 ''\ncard fake bbb2 1\n", "bbb2",
       false},
      {"only virtual cards besides", "card virtual docker0 1\ncard virtual br0 1\n", "enp0s3",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guest guest;
    guest.placeNetworkFile();
    // The card function has to come before the prelude that calls it.
    auto result = guest.install(kNodeId, card + c.prelude);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto log = guest.scriptLog();
    // Stops here on a short log, since the checks below index its first two entries.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], info("found physical nic: " + c.chosen));
    if (c.repaired) {
      EXPECT_EQ(log[1], info("mac address of enp0s3: " + kSandboxMac));
      EXPECT_EQ(guest.serviceCalls(), kFullServiceCalls);
    } else {
      EXPECT_EQ(log[1], error("failed to get mac address of " + c.chosen));
      // A failed address lookup must leave the network file as it was, under its old name, and
      // without a NetworkManager restart.
      EXPECT_EQ(guest.read("/etc/sysconfig/network-scripts/ifcfg-eth0"), kNetworkFile);
      EXPECT_EQ(guest.serviceCalls(),
                "start zorvaned\nenable zorvaned\nstart console\nenable console\n");
    }
    EXPECT_TRUE(fs::exists(guest.file(guestfile::kInitDoneMark)));
  }
}

// A failed network repair is logged; the identity, services and marker still follow.
TEST_F(GuestScriptTest, NetworkRepairFailuresLeaveTheRestRunning) {
  struct Case {
    const char* name;
    std::string prelude;
    bool placeFile;
    LogLine logged;
  };
  const Case cases[] = {
      {"no physical card", "rm /sys/class/net/enp0s3\n", true, error("no physical nic found")},
      {"network file missing", "", false,
       error("/etc/sysconfig/network-scripts/ifcfg-eth0 not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guest guest;
    if (c.placeFile) guest.placeNetworkFile();
    auto result = guest.install(kNodeId, c.prelude);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto log = guest.scriptLog();
    // Contains is enough here, since the cases fail at different points and may log other lines
    // around the error.
    EXPECT_THAT(log, ::testing::Contains(c.logged));
    // The rename is the script's last step, so finding it at the end shows that the run went
    // through after the network error.
    EXPECT_EQ(log.back(), info("rename self to win_vm_init.sh-done"));
    EXPECT_EQ(guest.read(guestfile::kIdentity), kNodeId + "\n");
    EXPECT_TRUE(fs::exists(guest.file(guestfile::kInitDoneMark)));
    EXPECT_EQ(guest.serviceCalls(),
              "start zorvaned\nenable zorvaned\nstart console\nenable console\n");
  }
}

// Old and new file names coincide here, so the repair must not delete the old file after writing
// the new one: that would remove its own result.
TEST_F(GuestScriptTest, CardNamedEth0KeepsItsFileWithTheNewAddress) {
  Guest guest("eth0", "08:00:27:aa:bb:0c");
  guest.placeNetworkFile();
  auto result = guest.install(kNodeId);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(guest.read("/etc/sysconfig/network-scripts/ifcfg-eth0"),
            repairedNetworkFile("eth0", "08:00:27:aa:bb:0c"));
  EXPECT_THAT(guest.scriptLog(), ::testing::Contains(info("updated config file: ifcfg-eth0")));
  EXPECT_EQ(guest.serviceCalls(), kFullServiceCalls);
}

}  // namespace
}  // namespace pelira
