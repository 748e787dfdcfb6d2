// The simulator's pure parts: texts, option parsing, faults, masking, appliance reading,
// paths and the machine timeline.
#include <gtest/gtest.h>

#include "arg_parser.hpp"
#include "call_log.hpp"
#include "faults.hpp"
#include "machine_timeline.hpp"
#include "ova_package.hpp"
#include "ovf_descriptor.hpp"
#include "sim_host.hpp"
#include "sim_output.hpp"
#include "sim_process.hpp"
#include "texts.hpp"
#include "translation.hpp"

namespace vboxsim {
namespace {

// The flag in HostStyle selects the Windows form, which changes both the program name and the
// callee: nsISupports elsewhere, IUnknown on Windows. The symbolic name and the hex value both
// come from the one code.
TEST(SimTexts, ComErrorBlockHasMessageAndDetailsOnEveryHost) {
  ComError e{{"The machine 'packer-centos-6_4-64-hdp' is already locked for a session (or being "
              "unlocked)"},
             hresult::InvalidObjectState,
             "MachineWrap",
             "IMachine"};
  EXPECT_EQ(renderComError(HostStyle{false}, e),
            "VBoxManage: error: The machine 'packer-centos-6_4-64-hdp' is already locked for a "
            "session (or being unlocked)\n"
            "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
            "MachineWrap, interface IMachine, callee nsISupports\n");
  e.code = hresult::Failure;
  EXPECT_EQ(renderComError(HostStyle{true}, e),
            "VBoxManage.exe: error: The machine 'packer-centos-6_4-64-hdp' is already locked for "
            "a session (or being unlocked)\n"
            "VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component MachineWrap, "
            "interface IMachine, callee IUnknown\n");
}

TEST(SimTexts, ProgressLinesAndMachineReadableValues) {
  EXPECT_EQ(progressSucceeded(),
            "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
  EXPECT_EQ(progressFailed(HostStyle{false}, hresult::InvalidArg), "0%...E_INVALIDARG\n");
  // The last argument is the percentage reached. With 20 the steps up to 20% are printed before
  // the error name, and without it only 0%.
  EXPECT_EQ(progressFailed(HostStyle{true}, hresult::Failure, 20), "0%...10%...20%...E_FAIL\n");
  // Backslashes are doubled and quotes get a backslash, so a value can stand between quotes on one
  // line.
  EXPECT_EQ(machineReadableEscape("F:\\VirtualBox VMs\\gitlab\\gitlab.vbox"),
            "F:\\\\VirtualBox VMs\\\\gitlab\\\\gitlab.vbox");
  EXPECT_EQ(machineReadableEscape("say \"hi\""), "say \\\"hi\\\"");
  // Milliseconds since the epoch, shown in UTC. The remainder 191 fills the first three of nine
  // fraction digits.
  EXPECT_EQ(vboxTimestamp(1675649927191), "2023-02-06T02:18:47.191000000");
  // Each line of a message gets its own prefix.
  EXPECT_EQ(errorLines(HostStyle{false}, "a\nb"), "VBoxManage: error: a\nVBoxManage: error: b\n");
}

TEST(SimArgs, AcceptsTheThreeValueFormsAndStopsAtDashDash) {
  // The flag tells whether the option takes a value. Names joined by a bar are spellings of one
  // option, stored under the first, so -l is found as --long below.
  auto lookup = fixedOptions({{"--bridgeadapter1", true}, {"--long|-l", false}});
  struct Case {
    std::vector<std::string> args;
    std::string value;
  };
  // The value may be the next argument or follow "=" or ":". Only the first separator splits, so
  // "en0: Wi-Fi" keeps its own colon.
  for (const auto& c : std::vector<Case>{{{"--bridgeadapter1", "eth0"}, "eth0"},
                                         {{"--bridgeadapter1=Intel(R) Wi-Fi"}, "Intel(R) Wi-Fi"},
                                         {{"--bridgeadapter1:en0: Wi-Fi"}, "en0: Wi-Fi"}}) {
    auto parsed = parseArgs(c.args, lookup);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->last("--bridgeadapter1"), c.value);
  }
  // Everything after "--" goes to trailing unparsed. Otherwise "-c" would be refused as an unknown
  // option.
  auto parsed = parseArgs({"vm", "-l", "--", "-c", "echo --long"}, lookup);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->has("--long"));
  EXPECT_EQ(parsed->positionals, std::vector<std::string>{"vm"});
  EXPECT_EQ(parsed->trailing, (std::vector<std::string>{"-c", "echo --long"}));

  EXPECT_EQ(parseArgs({"--nope"}, lookup).error().message(), "Unknown option: --nope");
  // An option that needs a value is an error when it comes last.
  EXPECT_FALSE(parseArgs({"--bridgeadapter1"}, lookup));
}

// Only the value is replaced, so the logged call keeps its shape and argument count.
// --passwordfile stays readable because it names a file, and masking stops at "--", which leaves
// the last argument untouched.
TEST(SimCallLog, MasksEveryPasswordFormButNotTheGuestCommand) {
  EXPECT_EQ(maskSecrets({"guestcontrol", "vm", "run", "--password", "s3cret", "--username", "root",
                         "--password=x", "--password:y", "--passwordfile", "/tmp/pw", "--", "-c",
                         "--password z"}),
            (std::vector<std::string>{"guestcontrol", "vm", "run", "--password", "***",
                                      "--username", "root", "--password=***", "--password:***",
                                      "--passwordfile", "/tmp/pw", "--", "-c", "--password z"}));
}

TEST(SimFaults, FireExactlyTheirCountForMatchingCallsInOrder) {
  FaultBook book;
  // The fields that matter here are the id, the command, a text to find in the arguments (empty
  // fits any), the kind and how many times it fires. takeFault uses up one firing per call, so the
  // order of the calls below is part of the test.
  book.rules.push_back({1, "modifyvm", "", FaultKind::Lock, 2, 0, "", 1});
  book.rules.push_back({2, "list", "hdds", FaultKind::Fail, 1, 0, "", 1});
  book.rules.push_back({3, "*", "", FaultKind::Delay, 1, 5, "", 1});

  EXPECT_EQ(takeFault(book, "list", "vms")->id, 3);  // only the wildcard matches
  // The wildcard had a single firing, which the call before took, and the "hdds" rule does not fit
  // "vms".
  EXPECT_FALSE(takeFault(book, "list", "vms"));
  EXPECT_EQ(takeFault(book, "list", "hdds")->kind, FaultKind::Fail);
  EXPECT_FALSE(takeFault(book, "list", "hdds"));
  // This rule has a count of 2, so it fires twice and the third call finds nothing.
  EXPECT_EQ(takeFault(book, "modifyvm", "zrvm1 --nic1 nat")->kind, FaultKind::Lock);
  EXPECT_EQ(takeFault(book, "modifyvm", "zrvm1 --nic1 nat")->kind, FaultKind::Lock);
  EXPECT_FALSE(takeFault(book, "modifyvm", "zrvm1 --nic1 nat"));
  // A rule leaves the book with its last firing.
  EXPECT_TRUE(book.rules.empty());

  // Faults must survive being written out and read back, including the remaining count and the
  // next id to hand out.
  auto roundTrip =
      faultsFromJson(faultsToJson({7, {{4, "startvm", "x", FaultKind::AuthFail, 3, 0, "m", 2}}}));
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(roundTrip->nextId, 7);
  EXPECT_EQ(roundTrip->rules.at(0).kind, FaultKind::AuthFail);
  EXPECT_EQ(roundTrip->rules.at(0).remaining, 3);
  EXPECT_FALSE(parseFaultKind("explode"));
}

TEST(SimAppliance, TestOvaDescribesZrvm1WithASataDisk) {
  auto ova = OvaPackage::open(testing::kTestOva);
  ASSERT_TRUE(ova) << ova.error().message();
  // An assertion and not an expectation, since the pointer is dereferenced below.
  ASSERT_NE(ova->descriptor(), nullptr);
  EXPECT_EQ(ova->members().front().name, "zrvm1.ovf");  // the descriptor comes first
  auto appliance = parseOvf(*ova->read(*ova->descriptor()));
  ASSERT_TRUE(appliance) << appliance.error().message();
  ASSERT_EQ(appliance->systems.size(), 1u);
  const auto& sys = appliance->systems[0];
  EXPECT_EQ(sys.name, "zrvm1");
  EXPECT_EQ(sys.osType, "Ubuntu_64");
  ASSERT_EQ(sys.diskItems.size(), 1u);
  // The disk item refers to its controller through a key into controllers, and at() throws if that
  // key does not exist.
  EXPECT_EQ(sys.controllers.at(sys.diskItems[0].controller).bus, "SATA");
  // 8 GiB, or 8589934592 bytes. The LL is needed because the shift would overflow a 32-bit int.
  EXPECT_EQ(appliance->disks.at(0).capacityBytes, 8LL << 30);
  EXPECT_NE(ova->find("zrvm1-disk001.vmdk"), nullptr);

  // VirtualSystem is never closed, so the text is refused as malformed.
  EXPECT_FALSE(parseOvf("<Envelope><VirtualSystem ovf:id=\"x\"></Envelope>"));
  // This one is well formed, but its item points to a disk "none" that no part of the descriptor
  // declares.
  EXPECT_FALSE(parseOvf(
      "<Envelope><VirtualSystem ovf:id=\"x\"><VirtualHardwareSection><Item><rasd:ResourceType>17"
      "</rasd:ResourceType><rasd:HostResource>/disk/none</rasd:HostResource></Item>"
      "</VirtualHardwareSection></VirtualSystem></Envelope>"));
}

// VBoxManage picks its language from the locale, the codeset not counting.
TEST(SimLanguage, TranslatesForEveryLocaleButCAndEnglish) {
  struct Case {
    const char* locale;
    bool translates;
  };
  // The rows come in pairs with and without a codeset, such as zh_CN and zh_CN.GB18030, which must
  // give the same answer. An empty locale counts as untranslated.
  const Case cases[] = {
      {"", false},
      {"C", false},
      {"C.UTF-8", false},
      {"POSIX", false},
      {"en_US.UTF-8", false},
      {"en", false},
      {"ru_RU.UTF-8", true},
      {"ru", true},
      {"zh_CN", true},
      {"zh_CN.GB18030", true},
      {"tr_TR.UTF-8", true},
  };
  for (const auto& c : cases) EXPECT_EQ(localeTranslates(c.locale), c.translates) << c.locale;
  // The first argument that is set and not empty wins. Here "C.UTF-8" beats two Russian settings,
  // and in the last call the empty string is passed over like a missing one.
  EXPECT_EQ(linuxMessageLocale("C.UTF-8", "ru_RU", "ru_RU"), "C.UTF-8");
  EXPECT_EQ(linuxMessageLocale(std::nullopt, "ru_RU", "C"), "ru_RU");
  EXPECT_EQ(linuxMessageLocale(std::nullopt, std::nullopt, "zh_CN.UTF-8"), "zh_CN.UTF-8");
  EXPECT_EQ(linuxMessageLocale("", std::nullopt, "ru_RU"), "ru_RU");
}

TEST(SimLanguage, MessagesAreTranslatedWithTheirValues) {
  struct Case {
    std::string english;
    std::string translated;
  };
  // The quoted names, ids and states are carried into the translation as they are, so "powered
  // off" and the list of allowed states stay English. A message without a translation, like the
  // Details line, comes back unchanged.
  const Case cases[] = {
      {"The machine 'zrvm1' is already locked for a session (or being unlocked)",
       "Машина 'zrvm1' уже заблокирована сеансом (или разблокируется)"},
      {"Could not find a registered machine with UUID {6ebc2119-de35-467b-a695-047eb2e424f5}",
       "Не удалось найти зарегистрированную машину с UUID "
       "{6ebc2119-de35-467b-a695-047eb2e424f5}"},
      {"Machine \"zrvm1\" is not running (currently powered off)!",
       "Машина \"zrvm1\" не запущена (текущее состояние: powered off)!"},
      {"Invalid machine state: Paused (must be Running, Paused or Stuck)",
       "Недопустимое состояние машины: Paused (must be Running, Paused or Stuck)"},
      {"No value set!", "Значение не задано!"},
      {"a message without a translation", "a message without a translation"},
      {"Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)",
       "Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
  };
  for (const auto& c : cases) EXPECT_EQ(translateMessage(c.english), c.translated);

  // With the flag set, renderComError translates the message but leaves the prefix and the Details
  // line alone, so the error code can still be searched for in the output.
  HostStyle russian{false};
  russian.translated = true;
  EXPECT_EQ(renderComError(russian, {{"Could not find a registered machine named 'x'"},
                                     hresult::ObjectNotFound,
                                     "VirtualBoxWrap",
                                     "IVirtualBox"}),
            "VBoxManage: error: Не удалось найти зарегистрированную машину с именем 'x'\n"
            "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
            "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n");
}

// A Chinese Windows' VBoxManage on a pipe: the ANSI code page, "?" for what it lacks,
// escaped machine-readable values in UTF-8, CR LF.
TEST(SimOutput, ChineseWindowsBytes) {
  // In code page 936 each of these Chinese characters takes two bytes, while ASCII, the
  // backslashes included, stays one byte.
  EXPECT_EQ(toCodePage("C:\\数据\\边缘 节点", 936),
            "C:\\\xCA\xFD\xBE\xDD\\\xB1\xDF\xD4\xB5 \xBD\xDA\xB5\xE3");
  // The check mark and the four-byte emoji become one "?" each: replacement goes by character, not
  // by UTF-8 byte.
  EXPECT_EQ(toCodePage("数据✓\xF0\x9F\x98\x80x", 936), "\xCA\xFD\xBE\xDD??x");
  EXPECT_EQ(toCodePage("Машина", 936), "\xA7\xAE\xA7\xD1\xA7\xEA\xA7\xDA\xA7\xDF\xA7\xD1");
  // 65001 is the UTF-8 code page and 0 means no conversion, so both return the input as it is.
  EXPECT_EQ(toCodePage("数据", 0), "数据");
  EXPECT_EQ(toCodePage("数据", 65001), "数据");

  // This test decides line by line which machine-readable output stays in UTF-8. Paths with
  // doubled backslashes do, while a plain name and ordinary text do not.
  EXPECT_TRUE(isEscapedMachineReadableLine("CfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\n"));
  EXPECT_TRUE(isEscapedMachineReadableLine("\"SATA-1-0\"=\"C:\\\\x.vdi\"\n"));
  EXPECT_FALSE(isEscapedMachineReadableLine("name=\"数据\"\n"));
  EXPECT_FALSE(isEscapedMachineReadableLine("Encryption:     disabled\n"));

  HostStyle host{true};
  host.ansiCodePage = 936;
  Output io(host);
  // The name line is converted to the code page, but the CfgFile line keeps its UTF-8, check mark
  // included.
  io.outMachineReadable("name=\"数据\"\nCfgFile=\"C:\\\\数据✓\\\\a.vbox\"\n");
  io.out("Location:       C:\\数据✓\n");
  io.err("VBoxManage.exe: error: 数据\n");
  // Raw output skips both the code page and the CR LF conversion, so the guest's bytes arrive
  // unchanged.
  io.outRaw("guest 数据\n");
  EXPECT_EQ(io.stdoutText(),
            "name=\"\xCA\xFD\xBE\xDD\"\r\nCfgFile=\"C:\\\\数据✓\\\\a.vbox\"\r\n"
            "Location:       C:\\\xCA\xFD\xBE\xDD?\r\nguest 数据\n");
  EXPECT_EQ(io.stderrText(), "VBoxManage.exe: error: \xCA\xFD\xBE\xDD\r\n");
}

TEST(SimPaths, WindowsDrivePathsLiveUnderHomeAndKeepTheirSpelling) {
  HostStyle windows{true};
  // Slashes become backslashes, the drive letter is capitalised, ".\" and "x\.." fold away and the
  // trailing backslash goes. The shown path is what the user reads, and the real one is where the
  // file lies on this machine, here under /h/drives/c.
  auto p = resolvePath(windows, "/h", "c:/ProgramData\\PeliraCloud\\.\\x\\..\\vmdata\\", "/cwd");
  EXPECT_EQ(p.shown, "C:\\ProgramData\\PeliraCloud\\vmdata");
  EXPECT_EQ(p.real, std::filesystem::path("/h/drives/c/ProgramData/PeliraCloud/vmdata"));
  EXPECT_EQ(childPath(windows, p, "zrvm1").shown, "C:\\ProgramData\\PeliraCloud\\vmdata\\zrvm1");
  EXPECT_TRUE(samePath(windows, "C:\\A\\b.vdi", "c:\\a\\B.VDI"));

  // A Wine prefix's drives, as vbox-bridge names them.
  windows.drives = {{'c', "/prefix/dosdevices/c:/"}, {'z', "/"}};
  EXPECT_EQ(resolvePath(windows, "/h", "C:\\users\\张三\\Temp\\pw", "/cwd").real,
            std::filesystem::path("/prefix/dosdevices/c:/users/张三/Temp/pw"));
  EXPECT_EQ(resolvePath(windows, "/h", "Z:\\tmp\\x.ova", "/cwd").real,
            std::filesystem::path("/tmp/x.ova"));

  HostStyle linux{false};
  // A relative path is joined to the working directory and then folded, so "disks/.." disappears.
  EXPECT_EQ(resolvePath(linux, "/h", "disks/../d.vdi", "/cwd").shown, "/cwd/d.vdi");
  EXPECT_FALSE(samePath(linux, "/a/B.vdi", "/a/b.vdi"));
}

// Times are passed in as plain milliseconds, so nothing here waits. settleMachine brings a machine
// up to the given moment, and the checks probe one millisecond before and exactly at each
// boundary.
TEST(SimTimeline, GuestBootsThenAcpiShutdownLeavesTheSessionUnlocking) {
  SimConfig config;
  config.bootDelayMs = 2000;
  config.acpiShutdownDelayMs = 3000;
  config.lockAfterPoweroffMs = 5000;
  Machine m;
  enterState(m, "running", 10'000, config);
  // Booting runs from 10000 to 12000. The level is 0 after 500 ms, 1 at the halfway point and 2
  // once the full delay has passed.
  EXPECT_EQ(guestRunLevel(m, 10'500, config), 0);
  EXPECT_EQ(guestRunLevel(m, 11'000, config), 1);
  EXPECT_EQ(guestRunLevel(m, 12'000, config), 2);
  settleMachine(m, 11'999, config);
  EXPECT_FALSE(m.additionsReported);
  settleMachine(m, 12'000, config);
  EXPECT_TRUE(m.additionsReported);

  // The press at 20000 plus the delay of 3000 takes the guest down at 23000, so at 22999 it still
  // runs.
  m.acpiPressedAtMs = 20'000;
  settleMachine(m, 22'999, config);
  EXPECT_EQ(m.state, "running");
  settleMachine(m, 30'000, config);
  EXPECT_EQ(m.state, "poweroff");
  EXPECT_EQ(m.stateChangeMs, 23'000);  // when the guest went down, not when it was noticed
  // The lock lasts 5000 ms from the shutdown at 23000, not from the settling at 30000, so it is
  // gone at exactly 28000.
  EXPECT_TRUE(sessionLocked(m, 27'999));
  EXPECT_FALSE(sessionLocked(m, 28'000));
  EXPECT_TRUE(m.additionsReported);  // stored with the settings, survives power-off

  Machine early;
  enterState(early, "running", 1000, config);
  early.acpiPressedAtMs = 1001;
  // Changed after enterState on purpose: the delay that counts is the one given to settleMachine.
  // The guest goes down at 1501, before its boot would end at 3000. With the earlier 3000 ms it
  // would last until 4001 and report its additions.
  config.acpiShutdownDelayMs = 500;
  // One late call covers both events, so it must take them in order of time and not simply see
  // that the boot delay has long passed.
  settleMachine(early, 60'000, config);
  EXPECT_EQ(early.state, "poweroff");
  EXPECT_FALSE(early.additionsReported);  // went down before the additions came up
}

}  // namespace
}  // namespace vboxsim
