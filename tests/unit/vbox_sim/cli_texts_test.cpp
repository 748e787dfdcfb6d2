// The real program answering VBoxManage command lines: texts, streams and exit codes as
// VirtualBox 7.0 prints them, and state kept between processes.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "sim_process.hpp"

namespace vboxsim::testing {
namespace {

// Matches lower-case hex digits only. It has no group of its own, so a caller that wants the value
// puts parentheses around it and reads group 1.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
// The full progress bar of one finished operation. The tests expect it on standard error, so text
// there does not mean failure.
const std::string kProgress = "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n";

// Each test starts with an empty simulator home; those that need zrvm1 import it themselves.
class VBoxSimCli : public ::testing::Test {
 protected:
  SimRun run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
    return sim.run(args, env);
  }
  // An empty name is handled apart because joining an empty path would add a trailing separator,
  // and the result is compared with printed paths.
  std::string data(const std::string& rel = "") const {
    return rel.empty() ? sim.data().string() : (sim.data() / rel).string();
  }
  // Returns the UUID of the first machine listed, so it suits tests with a single machine. With
  // none it records a test failure and returns an empty string. The match is copied out before the
  // text it points into goes away.
  std::string machineUuid() {
    std::smatch m;
    auto out = run({"list", "vms"}).out;
    EXPECT_TRUE(std::regex_search(out, m, std::regex("\\{(" + kUuid + ")\\}")));
    return m.size() > 1 ? m[1].str() : "";
  }
  // Compares whole lines, so "cpus=4" is not found in "cpus=40", which a plain substring search
  // would accept.
  static bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& l : splitLines(text)) {
      if (l == line) return true;
    }
    return false;
  }

  SimHome sim;
};

TEST_F(VBoxSimCli, VersionAndUnknownMachineAnswersOfEveryCommand) {
  auto version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "7.0.18r162988\n");

  auto info = run({"showvminfo", "vmname", "--machinereadable"});
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_EQ(info.out, "");
  EXPECT_EQ(info.err,
            "VBoxManage: error: Could not find a registered machine named 'vmname'\n"
            "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
            "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n");

  // The braces select the wording "with UUID" instead of "named", and the UUID comes back in lower
  // case although it was given in upper case.
  auto byUuid = run({"showvminfo", "{6EBC2119-DE35-467B-A695-047EB2E424F5}"});
  EXPECT_EQ(splitLines(byUuid.err).at(0),
            "VBoxManage: error: Could not find a registered machine with UUID "
            "{6ebc2119-de35-467b-a695-047eb2e424f5}");

  // Every call has other arguments that could be refused too, such as a medium that does not
  // exist, but the unknown machine must be the error reported.
  const std::vector<std::vector<std::string>> calls = {
      {"modifyvm", "nope", "--nic1", "nat"},
      {"startvm", "nope", "--type", "headless"},
      {"controlvm", "nope", "acpipowerbutton"},
      {"controlvm", "nope", "poweroff"},
      {"unregistervm", "nope", "--delete"},
      {"storageattach", "nope", "--storagectl", "SATA", "--port", "1", "--device", "0", "--type",
       "hdd", "--medium", "/x.vdi"},
      {"guestproperty", "get", "nope", "/VirtualBox/GuestAdd/Version"},
      {"guestcontrol", "nope", "run", "--username", "root", "--password", "x", "--exe", "/bin/sh",
       "--timeout", "60000", "--", "-c", "true"},
  };
  for (const auto& call : calls) {
    auto r = run(call);
    SCOPED_TRACE(call[0]);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    auto errLines = splitLines(r.err);
    // Stops this test if there are not exactly two lines, because the checks below index both.
    ASSERT_EQ(errLines.size(), 2u) << r.err;
    EXPECT_EQ(errLines[0], "VBoxManage: error: Could not find a registered machine named 'nope'");
    EXPECT_NE(errLines[1].find("code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"), std::string::npos);
  }

  // No machine is registered in this test, yet the answer is about the option: the syntax is
  // checked before the machine is looked up. Syntax errors exit with 2 and print the usage header
  // first, while failed operations exit with 1.
  auto syntax = run({"modifyvm", "zrvm1", "--bogus", "1"});
  EXPECT_EQ(syntax.exitCode, 2);
  EXPECT_NE(syntax.err.find("VBoxManage: error: Unknown option: --bogus"), std::string::npos);
  EXPECT_TRUE(syntax.err.starts_with("Oracle VM VirtualBox Command Line Management Interface"));
}

TEST_F(VBoxSimCli, ImportRegistersTheMachineWithItsFolderAndSettings) {
  // Each setting needs its own "--vsys 0" in front of it. The call without one, at the end of this
  // test, is refused as a syntax error.
  auto r = run({"import", kTestOva, "--vsys", "0", "--basefolder", data(), "--vsys", "0", "--cpus",
                "4", "--vsys", "0", "--memory", "8192"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Two progress bars, one for reading the appliance and one for importing it, both on standard
  // error; the description of the virtual system goes to standard output.
  EXPECT_EQ(r.err, kProgress + "Interpreting " + kTestOva + "...\nOK.\n" + kProgress);
  EXPECT_TRUE(hasLine(r.out, "Virtual system 0:"));
  EXPECT_TRUE(hasLine(r.out, " 1: Suggested VM name \"zrvm1\""));
  EXPECT_TRUE(hasLine(r.out, " 4: VM base folder specified with --basefolder: \"" + data() + "\""));
  EXPECT_TRUE(hasLine(r.out, " 5: No. of CPUs specified with --cpus: 4"));
  EXPECT_TRUE(hasLine(r.out, " 6: Guest memory specified with --memory: 8192 MB"));
  EXPECT_TRUE(r.out.ends_with("Successfully imported the appliance.\n"));

  auto list = run({"list", "vms"});
  // regex_match must cover the whole output, so this also proves that exactly one machine is
  // listed.
  EXPECT_TRUE(std::regex_match(list.out, std::regex("\"zrvm1\" \\{" + kUuid + "\\}\n")))
      << list.out;

  auto settings = pelira::testing::readFile(data("zrvm1/zrvm1.vbox"));
  EXPECT_NE(settings.find("name=\"zrvm1\""), std::string::npos);
  EXPECT_NE(settings.find("<CPU count=\"4\""), std::string::npos);
  EXPECT_NE(settings.find("<Memory RAMSize=\"8192\"/>"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data("zrvm1/zrvm1-disk001.vmdk")));

  auto info = run({"showvminfo", "zrvm1", "--machinereadable"});
  ASSERT_EQ(info.exitCode, 0);
  auto infoLines = splitLines(info.out);
  EXPECT_EQ(infoLines.at(0), "name=\"zrvm1\"");
  EXPECT_EQ(infoLines.at(1), "Encryption:     disabled");
  // The plain literals are wrapped in std::string because all elements of the braced list must
  // have one type for the loop to deduce it.
  for (const auto& expected :
       {"CfgFile=\"" + data("zrvm1/zrvm1.vbox") + "\"", std::string("VMState=\"poweroff\""),
        std::string("memory=8192"), std::string("cpus=4"),
        std::string("storagecontrollername1=\"SATA\""), std::string("nic1=\"nat\""),
        "\"SATA-0-0\"=\"" + data("zrvm1/zrvm1-disk001.vmdk") + "\""}) {
    EXPECT_TRUE(hasLine(info.out, expected)) << expected;
  }
  EXPECT_EQ(info.out.find("GuestAdditionsRunLevel"), std::string::npos);  // runtime only

  // The name is taken now: VirtualBox takes the next free one.
  auto again = run({"import", kTestOva, "--vsys", "0", "--basefolder", data("second")});
  // The second import goes to a different base folder and still gets a new name: names must be
  // unique among the registered machines, not just within a folder.
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(hasLine(again.out, " 1: Suggested VM name \"zrvm1_1\""));
  EXPECT_TRUE(std::filesystem::exists(data("second/zrvm1_1/zrvm1_1.vbox")));

  auto missing = run({"import", data("gone.ova")});
  EXPECT_EQ(missing.exitCode, 1);
  // The unfinished progress bar has no line feed, so the status name lands on the same line, and
  // the first "VBoxManage: error:" line is only the second one.
  EXPECT_EQ(splitLines(missing.err).at(0), "0%...VBOX_E_FILE_ERROR");
  EXPECT_EQ(splitLines(missing.err).at(1), "VBoxManage: error: Appliance read failed");

  // The appliance itself is fine here, but an option that comes before any --vsys is refused with
  // the syntax status 2.
  auto noVsys = run({"import", kTestOva, "--cpus", "2"});
  EXPECT_EQ(noVsys.exitCode, 2);
  EXPECT_NE(noVsys.err.find("Option \"--cpus\" requires preceding --vsys or --cloud option."),
            std::string::npos);
}

// Follows one disk through its life: created, refused as a duplicate, attached, protected while in
// use, listed, and at last removed together with the machine. The order matters, since each step
// relies on the state left by the one before.
TEST_F(VBoxSimCli, DataDiskIsCreatedAttachedListedAndDeletedWithTheMachine) {
  sim.importZrvm1();
  auto disk = data("zrvm1/zrvm1-disk002.vdi");
  auto created = run({"createmedium", "disk", "--filename", disk, "--variant", "Standard",
                      "--format", "VDI", "--size", "5120"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(created.err, kProgress);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(created.out, m, std::regex("Medium created\\. UUID: (" + kUuid + ")\n")));
  std::string diskUuid = m[1];
  // The size is given in megabytes: 5120 shifted left by 20 bits is 5368709120 bytes. The unsigned
  // 64-bit literal is needed because that does not fit in a 32-bit int.
  EXPECT_EQ(std::filesystem::file_size(disk), 5120ull << 20);

  // The first UUID in the message belongs to the rejected medium and cannot be known here, so only
  // its shape is matched. The second must be that of the disk created above.
  auto twice = run({"createmedium", "disk", "--filename", disk, "--size", "5120"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      twice.err,
      std::regex("0%\\.\\.\\.E_INVALIDARG\n"
                 "VBoxManage: error: Failed to create medium\n"
                 "VBoxManage: error: Cannot register the hard disk '" +
                 disk + "' \\{" + kUuid + "\\} because a hard disk '" + disk + "' with UUID \\{" +
                 diskUuid +
                 "\\} already exists\n"
                 "VBoxManage: error: Details: code E_INVALIDARG \\(0x80070057\\), component "
                 "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n")))
      << twice.err;

  auto attach = run({"storageattach", "zrvm1", "--storagectl", "SATA", "--port", "1", "--device",
                     "0", "--type", "hdd", "--medium", disk});
  EXPECT_EQ(attach.exitCode, 0) << attach.err;
  // A successful attach prints nothing on either stream, so the only evidence is the exit status
  // and the machine's new SATA-1-0 entry.
  EXPECT_EQ(attach.out + attach.err, "");
  EXPECT_TRUE(hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out,
                      "\"SATA-1-0\"=\"" + disk + "\""));

  auto noController = run({"storageattach", "zrvm1", "--storagectl", "SCSI", "--port", "1",
                           "--device", "0", "--type", "hdd", "--medium", disk});
  EXPECT_EQ(noController.exitCode, 1);
  // The last line is taken here, not the first, because this message comes at the end of the error
  // output.
  EXPECT_EQ(splitLines(noController.err).back(),
            "VBoxManage: error: Could not find a controller named 'SCSI'");
  auto noFile = run({"storageattach", "zrvm1", "--storagectl", "SATA", "--port", "2", "--device",
                     "0", "--type", "hdd", "--medium", data("nothing.vdi")});
  EXPECT_EQ(noFile.exitCode, 1);
  EXPECT_EQ(splitLines(noFile.err).at(0),
            "VBoxManage: error: Could not find file for the medium '" + data("nothing.vdi") +
                "' (VERR_FILE_NOT_FOUND)");

  // The disk is named by UUID, but the message answers with its path and the UUID of the machine
  // that holds it. The refusal leaves the disk registered, which the listing below depends on.
  auto inUse = run({"closemedium", "disk", diskUuid, "--delete"});
  EXPECT_EQ(inUse.exitCode, 1);
  EXPECT_EQ(splitLines(inUse.err).at(0),
            "VBoxManage: error: Cannot delete storage: medium '" + disk +
                "' is still attached to the following 1 virtual machine(s): " + machineUuid());

  auto hdds = run({"list", "hdds"});
  EXPECT_EQ(hdds.exitCode, 0);
  // One complete entry with its column padding and the blank line that closes it.
  std::string block =
      "UUID:           " + diskUuid +
      "\nParent UUID:    base\nState:          created\nType:           normal "
      "(base)\nLocation:       " +
      disk + "\nStorage format: VDI\nCapacity:       5120 MBytes\nEncryption:     disabled\n\n";
  // Only the end is compared, because the disk that came with the import is listed as well.
  EXPECT_TRUE(hdds.out.ends_with(block)) << hdds.out;

  // With --delete the machine takes its attached disks along: the folder is gone and the disk list
  // is empty too, with no closemedium call in between.
  auto removed = run({"unregistervm", "zrvm1", "--delete"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.err, kProgress);
  EXPECT_EQ(removed.out, "");
  EXPECT_FALSE(std::filesystem::exists(data("zrvm1")));
  EXPECT_EQ(run({"list", "vms"}).out, "");
  EXPECT_EQ(run({"list", "hdds"}).out, "");
}

TEST_F(VBoxSimCli, VanishedDiskShowsInaccessibleAndClosingItExitsZeroDespiteErrors) {
  auto disk = data("left/over.vdi");
  auto created = run({"createmedium", "disk", "--filename", data("left/over"), "--size", "5120"});
  ASSERT_EQ(created.exitCode, 0) << created.err;  // the extension follows the format
  // The output ends in a UUID of 36 characters and a line feed, so the UUID starts 37 characters
  // before the end.
  std::string uuid = created.out.substr(created.out.size() - 37, 36);
  // The file is deleted behind the simulator's back, so the disk is still registered. The listing
  // below must notice the missing file by itself.
  std::filesystem::remove(disk);

  auto hdds = run({"list", "hdds"});
  EXPECT_TRUE(hasLine(hdds.out, "State:          inaccessible"));
  EXPECT_TRUE(hasLine(hdds.out, "Location:       " + disk));

  auto closed = run({"closemedium", "disk", uuid, "--delete"});
  // The status is 0 although four error lines follow, so a caller that looks only at the status
  // would take this for a clean delete. The registration is in fact gone, as the empty list
  // afterwards shows.
  EXPECT_EQ(closed.exitCode, 0);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(
      closed.err,
      "VBoxManage: error: Could not open the medium '" + disk +
          "'.\n"
          "VBoxManage: error: VD: error VERR_FILE_NOT_FOUND opening image file '" +
          disk +
          "'\n"
          "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MediumWrap, "
          "interface IMedium, callee nsISupports\n"
          "VBoxManage: error: Failed to delete medium. Error code NS_ERROR_FAILURE\n");
  EXPECT_EQ(run({"list", "hdds"}).out, "");

  // The UUID is no longer registered, so it is taken for a file name and turned into a path in the
  // folder above the data folder. Here the status is 1, unlike in the first call.
  auto again = run({"closemedium", "disk", uuid, "--delete"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(splitLines(again.err).at(0), "VBoxManage: error: Could not find file for the medium '" +
                                             (sim.data().parent_path() / uuid).string() +
                                             "' (VERR_FILE_NOT_FOUND)");

  // A file nobody registered still blocks a new image at its place.
  pelira::testing::writeFile(disk, "stale");
  // The disk is not registered now, so registration does not fail as it does for a duplicate. The
  // error comes from creating the file, and the existing one is not overwritten.
  auto blocked = run({"createmedium", "disk", "--filename", disk, "--size", "5120"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(splitLines(blocked.err).at(2),
            "VBoxManage: error: Could not create the medium storage unit '" + disk + "'.");
  auto ok = run({"closemedium", "disk", disk, "--delete"});  // opened, then deleted
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(disk));
}

TEST_F(VBoxSimCli, PowerCycleFollowsTheGuestClockAndKeepsTheAdditionsVersion) {
  sim.importZrvm1();
  // Delays far longer than the test takes; the clock is moved explicitly.
  run({"config", "set", "bootDelayMs", "600000"});
  // Both delays are 600000 ms, which is 600 seconds. The states between can be checked without a
  // race, and advancing the clock by 601 seconds passes either one.
  run({"config", "set", "acpiShutdownDelayMs", "600000"});
  // The password is wrong on purpose, so no guest command ever runs. The refusal shows how far the
  // call got: machine off, guest not ready, then login refused.
  const std::vector<std::string> probe = {
      "guestcontrol", "zrvm1",   "run",       "--username", "root", "--password", "wrong",
      "--exe",        "/bin/sh", "--timeout", "60000",      "--",   "-c",         "true"};
  const std::vector<std::string> version = {"guestproperty", "get", "zrvm1",
                                            "/VirtualBox/GuestAdd/Version"};
  EXPECT_EQ(run(version).out, "No value set!\n");
  auto off = run(probe);
  EXPECT_EQ(off.exitCode, 1);
  // The whole text is compared: this refusal has no "Details" line, unlike the not-ready answer
  // further down.
  EXPECT_EQ(off.err,
            "VBoxManage: error: Machine \"zrvm1\" is not running (currently powered off)!\n");
  EXPECT_EQ(run({"controlvm", "zrvm1", "acpipowerbutton"}).err,
            "VBoxManage: error: Machine 'zrvm1' is not currently running.\n");

  auto started = run({"startvm", "zrvm1", "--type", "headless"});
  EXPECT_EQ(started.exitCode, 0);
  EXPECT_EQ(
      started.out,
      "Waiting for VM \"zrvm1\" to power on...\nVM \"zrvm1\" has been successfully started.\n");
  EXPECT_EQ(run({"list", "runningvms"}).out.find("\"zrvm1\" {"), 0u);
  auto booting = run({"showvminfo", "zrvm1", "--machinereadable"}).out;
  EXPECT_TRUE(hasLine(booting, "VMState=\"running\""));
  // VMState says "running" as soon as startvm returns, while the guest is still booting. A caller
  // that wants to run guest commands has to wait for the run level or retry.
  EXPECT_TRUE(hasLine(booting, "GuestAdditionsRunLevel=0"));
  EXPECT_EQ(run(version).out, "No value set!\n");
  auto notReady = run(probe);
  EXPECT_EQ(notReady.exitCode, 1);
  EXPECT_EQ(notReady.err,
            "VBoxManage: error: Waiting for guest process failed: The guest execution service is "
            "not ready (yet)\n"
            "VBoxManage: error: Details: code VBOX_E_IPRT_ERROR (0x80bb0005), component "
            "GuestSessionWrap, interface IGuestSession, callee nsISupports\n");

  ASSERT_EQ(run({"clock", "advance", "601"}).exitCode, 0);  // past the boot
  EXPECT_TRUE(
      hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out, "GuestAdditionsRunLevel=2"));
  // The version appears only once the boot is over; during the boot it was still unset.
  EXPECT_EQ(run(version).out, "Value: 7.0.18r162988\n");
  EXPECT_EQ(splitLines(run(probe).err).at(0),
            "VBoxManage: error: Waiting for guest process failed: The specified user was not able "
            "to logon on guest");

  // The wording differs from the modifyvm refusal below: "locked by a session" here, "locked for a
  // session" there. Code that looks for the lock in the text has to know both.
  auto twice = run({"startvm", "zrvm1", "--type", "headless"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(splitLines(twice.err).at(0),
            "VBoxManage: error: The machine 'zrvm1' is already locked by a session (or being "
            "locked or unlocked)");
  auto busy = run({"modifyvm", "zrvm1", "--nic1", "nat"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_EQ(
      busy.err,
      "VBoxManage: error: The machine 'zrvm1' is already locked for a session (or being unlocked)\n"
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
      "MachineWrap, interface IMachine, callee nsISupports\n");

  // Pressing the power button only asks the guest to shut down. It returns at once with no output,
  // and the machine counts as running until the shutdown delay has passed.
  auto button = run({"controlvm", "zrvm1", "acpipowerbutton"});
  EXPECT_EQ(button.exitCode, 0);
  EXPECT_EQ(button.out + button.err, "");
  EXPECT_TRUE(
      hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out, "VMState=\"running\""));
  run({"clock", "advance", "601"});  // past the shutdown
  EXPECT_TRUE(
      hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out, "VMState=\"poweroff\""));
  EXPECT_EQ(run({"list", "runningvms"}).out, "");
  EXPECT_EQ(run({"modifyvm", "zrvm1", "--nic1", "nat"}).exitCode, 0);  // no lock window by default

  // The version is stored with the settings: the next boot reports it at once.
  EXPECT_EQ(run(version).out, "Value: 7.0.18r162988\n");
  run({"startvm", "zrvm1", "--type", "headless"});
  EXPECT_TRUE(
      hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out, "GuestAdditionsRunLevel=0"));
  // The run level is back at 0, yet the version is already known, so a version alone does not
  // prove that this boot has finished.
  EXPECT_EQ(run(version).out, "Value: 7.0.18r162988\n");
  // Unlike the power button, poweroff needs no move of the clock here, prints a progress bar, and
  // works although the guest is still booting.
  auto powerOff = run({"controlvm", "zrvm1", "poweroff"});
  EXPECT_EQ(powerOff.exitCode, 0);
  EXPECT_EQ(powerOff.err, kProgress);
}

TEST_F(VBoxSimCli, SessionStaysLockedForTheConfiguredWindowAfterPoweroff) {
  sim.importZrvm1();
  // Ten minutes on the simulator's clock, so the lock cannot run out by itself during the test.
  ASSERT_EQ(run({"config", "set", "lockAfterPoweroffMs", "600000"}).exitCode, 0);
  run({"startvm", "zrvm1", "--type", "headless"});
  run({"controlvm", "zrvm1", "poweroff"});
  // The state already reads "poweroff" while the session is still locked. A caller cannot take
  // this state as a sign that the machine may be changed or removed, and has to retry on the lock
  // error.
  EXPECT_TRUE(
      hasLine(run({"showvminfo", "zrvm1", "--machinereadable"}).out, "VMState=\"poweroff\""));

  auto modify = run({"modifyvm", "zrvm1", "--nic1", "nat"});
  EXPECT_EQ(modify.exitCode, 1);
  EXPECT_NE(modify.err.find("is already locked for a session (or being unlocked)"),
            std::string::npos);
  // Same lock and same code, but a different first line from modifyvm. The machine must survive
  // this refusal, because the last line of the test unregisters it.
  auto unregister = run({"unregistervm", "zrvm1", "--delete"});
  EXPECT_EQ(unregister.exitCode, 1);
  EXPECT_EQ(unregister.err,
            "VBoxManage: error: Cannot unregister the machine 'zrvm1' while it is locked\n"
            "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
            "MachineWrap, interface IMachine, callee nsISupports\n");

  // 601 seconds pass the 600-second window, and both refused commands now succeed without any
  // other step.
  run({"clock", "advance", "601"});
  EXPECT_EQ(run({"modifyvm", "zrvm1", "--nic1", "nat"}).exitCode, 0);
  EXPECT_EQ(run({"unregistervm", "zrvm1", "--delete"}).exitCode, 0);
}

TEST_F(VBoxSimCli, BridgedAdapterNamesArePrintedRawAndCheckedLikeSeven) {
  sim.importZrvm1();
  const std::string wifi = "Intel(R) Wi-Fi 6E AX211 160MHz";
  // The setting is a comma-separated list, so the host has two interfaces: eth0 and the Wi-Fi one,
  // whose name contains spaces and parentheses.
  run({"config", "set", "hostInterfaces", "eth0," + wifi});
  // Name and value travel as one argument joined by "=", so the spaces need no quoting. The empty
  // output shows that a known interface brings no warning.
  auto bridged = run({"modifyvm", "zrvm1", "--nic1", "bridged", "--bridgeadapter1=" + wifi});
  EXPECT_EQ(bridged.exitCode, 0);
  EXPECT_EQ(bridged.out + bridged.err, "");
  auto info = run({"showvminfo", "zrvm1", "--machinereadable"}).out;
  EXPECT_TRUE(hasLine(info, "bridgeadapter1=\"" + wifi + "\""));
  EXPECT_TRUE(hasLine(info, "nic1=\"bridged\""));
  // This line belongs to NAT only. It must vanish when the adapter is bridged, and it comes back
  // with "nat" at the end of the test.
  EXPECT_EQ(info.find("natnet1="), std::string::npos);

  // An unknown adapter is only a warning: the status is 0 and the name is stored. The mistake
  // turns into an error when the machine is started under the strict setting below.
  auto unknown = run({"modifyvm", "zrvm1", "--nic1", "bridged", "--bridgeadapter1", "en0"});
  EXPECT_EQ(unknown.exitCode, 0);
  EXPECT_EQ(unknown.err, "VBoxManage: warning: Interface \"en0\" doesn't seem to exist\n");
  run({"config", "set", "strictBridgedAdapters", "true"});
  auto start = run({"startvm", "zrvm1", "--type", "headless"});
  EXPECT_EQ(start.exitCode, 1);
  // The first line is printed before the adapter is checked, so its presence does not mean that
  // the machine started.
  EXPECT_EQ(start.out, "Waiting for VM \"zrvm1\" to power on...\n");
  EXPECT_EQ(
      start.err,
      "VBoxManage: error: Nonexistent host networking interface, name 'en0' (VERR_INTERNAL_ERROR)\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, "
      "interface IConsole, callee nsISupports\n");

  // The failed start left no lock behind, so the network can be corrected right away.
  EXPECT_EQ(run({"modifyvm", "zrvm1", "--nic1", "nat"}).exitCode, 0);
  info = run({"showvminfo", "zrvm1", "--machinereadable"}).out;
  EXPECT_TRUE(hasLine(info, "natnet1=\"nat\""));
  EXPECT_TRUE(hasLine(info, "nic1=\"nat\""));
}

// The VBOXSIM_HOST_OS variable must go with every call that should answer as Windows does, since
// it is passed to each run separately.
TEST_F(VBoxSimCli, WindowsHostShowsDrivePathsEscapedAndEndsLinesInCrLf) {
  const std::map<std::string, std::string> windows = {{"VBOXSIM_HOST_OS", "windows"}};
  const std::string base = "C:\\ProgramData\\PeliraCloud\\vmdata";
  auto imported = run({"import", kTestOva, "--vsys", "0", "--basefolder", base, "--vsys", "0",
                       "--cpus", "2", "--vsys", "0", "--memory", "4096"},
                      windows);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // Drive C: is mapped to the folder "drives/c" in the simulator's home, which lets a Windows path
  // work on any host.
  EXPECT_TRUE(std::filesystem::exists(sim.home() /
                                      "drives/c/ProgramData/PeliraCloud/vmdata/zrvm1/zrvm1.vbox"));
  auto info = run({"showvminfo", "zrvm1", "--machinereadable"}, windows).out;
  // Each backslash of the path is doubled in machine-readable output, which takes four in this
  // source text. The line ends on both sides prove that it is a line of its own.
  EXPECT_NE(
      info.find(
          "\r\nCfgFile=\"C:\\\\ProgramData\\\\PeliraCloud\\\\vmdata\\\\zrvm1\\\\zrvm1.vbox\"\r\n"),
      std::string::npos)
      << info;
  auto missing = run({"showvminfo", "nope"}, windows);
  // A Windows host also changes the program name in the prefix, and the callee in the details
  // becomes IUnknown instead of nsISupports.
  EXPECT_TRUE(missing.err.starts_with(
      "VBoxManage.exe: error: Could not find a registered machine named 'nope'\r\n"));
  EXPECT_NE(missing.err.find("callee IUnknown\r\n"), std::string::npos);
}

// Like VBoxManage, the messages follow the locale: on Linux LC_ALL, LC_MESSAGES, LANG; on
// Windows the user's locale and never the environment. The status names stay.
TEST_F(VBoxSimCli, MessagesFollowTheLocaleAsVBoxManageDoes) {
  // Expected for both translated locales tried below, zh_CN as well as ru_RU; this test only tells
  // translated from English.
  const std::string russian = "Не удалось найти зарегистрированную машину с именем 'nope'";
  const std::string english = "Could not find a registered machine named 'nope'";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // Example: with LANG set to Russian and LC_ALL to C.UTF-8 the answer is English, because LC_ALL
  // wins. In the last row LC_ALL is "C", but a Windows host looks at the user's locale and so
  // translates.
  const Case cases[] = {
      {"LANG", {{"LANG", "ru_RU.UTF-8"}}, russian},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "zh_CN.UTF-8"}}, russian},
      {"LC_ALL before both", {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, english},
      {"English", {{"LANG", "en_US.UTF-8"}}, english},
      {"Windows ignores the environment",
       {{"VBOXSIM_HOST_OS", "windows"}, {"LANG", "ru_RU.UTF-8"}},
       english},
      {"Windows follows the user's locale",
       {{"VBOXSIM_HOST_OS", "windows"}, {"VBOXSIM_USER_LOCALE", "zh_CN"}, {"LC_ALL", "C"}},
       russian},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto missing = run({"showvminfo", "nope"}, c.env);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(c.message), std::string::npos) << missing.err;
    // The code line reads the same in every row, so a caller can recognise the error by its code
    // whatever the language.
    EXPECT_NE(missing.err.find("Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"),
              std::string::npos);
  }
  // A second command, to show that the translation does not depend on showvminfo.
  auto value = run({"guestproperty", "get", "nope", "/VirtualBox/GuestAdd/Version"},
                   {{"LANG", "ru_RU.UTF-8"}});
  EXPECT_NE(value.err.find(russian), std::string::npos);
}

// What a Chinese Windows' VBoxManage writes to a pipe: code page 936 with "?" for what it
// lacks, escaped machine-readable values as UTF-8, CR LF; its drives where VBOXSIM_DRIVES
// puts them.
TEST_F(VBoxSimCli, ChineseWindowsWritesItsCodePageAndUtf8Values) {
  const std::map<std::string, std::string> windows = {{"VBOXSIM_HOST_OS", "windows"},
                                                      {"VBOXSIM_ANSI_CODEPAGE", "936"},
                                                      {"VBOXSIM_DRIVES", "c=" + data()}};
  // The last character of the folder name does not exist in code page 936, while the others do, so
  // one path shows both outcomes.
  const std::string base = "C:\\数据\\边缘 节点✓";
  auto imported = run({"import", kTestOva, "--vsys", "0", "--basefolder", base, "--vsys", "0",
                       "--cpus", "2", "--vsys", "0", "--memory", "4096"},
                      windows);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // The folder on disk keeps its full name; only the printed text loses a character.
  EXPECT_TRUE(std::filesystem::exists(sim.data() / "数据/边缘 节点✓/zrvm1/zrvm1.vbox"));

  // The same path as bytes of code page 936: two bytes for each Chinese character, ASCII
  // unchanged, and "?" in place of the last character. A path read from this listing therefore no
  // longer leads to the file.
  const std::string gbkBase = "C:\\\xCA\xFD\xBE\xDD\\\xB1\xDF\xD4\xB5 \xBD\xDA\xB5\xE3?";
  auto hdds = run({"list", "hdds"}, windows).out;
  EXPECT_NE(hdds.find("Location:       " + gbkBase + "\\zrvm1\\zrvm1-disk001.vmdk\r\n"),
            std::string::npos)
      << hdds;
  auto info = run({"showvminfo", "zrvm1", "--machinereadable"}, windows).out;
  // The same path taken from the machine-readable output is complete, in UTF-8 and with doubled
  // backslashes, though the call ran with the same environment.
  EXPECT_NE(info.find("\r\nCfgFile=\"C:\\\\数据\\\\边缘 节点✓\\\\zrvm1\\\\zrvm1.vbox\"\r\n"),
            std::string::npos)
      << info;
  EXPECT_TRUE(info.starts_with("name=\"zrvm1\"\r\n")) << info;

  std::map<std::string, std::string> russian = windows;
  russian["VBOXSIM_USER_LOCALE"] = "ru_RU";
  auto missing = run({"showvminfo", "nope"}, russian);
  // These four bytes are the first two letters of the translated message, two bytes each.
  EXPECT_TRUE(missing.err.starts_with("VBoxManage.exe: error: \xA7\xAF\xA7\xD6"))
      << "the Russian message in code page 936: " << missing.err;
  EXPECT_NE(missing.err.find("Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
                             "VirtualBoxWrap, interface IVirtualBox, callee IUnknown\r\n"),
            std::string::npos);
}

// The log holds one JSON object per line. Masking replaces the value after --password, and the
// call is logged even though zrvm1 was never imported here and the command cannot succeed.
TEST_F(VBoxSimCli, CallLogRecordsEveryCommandLineWithPasswordsMasked) {
  run({"list", "vms"});
  run({"guestcontrol", "zrvm1", "run", "--username", "root", "--password", "hunter2", "--exe",
       "/bin/sh", "--", "-c", "true"});
  run({"fault", "list"});  // the simulator's own commands are not VBoxManage calls
  auto log = pelira::testing::readFile(sim.home() / "calls.jsonl");
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  auto entries = splitLines(log);
  // Three commands ran but only two are logged, since fault list is left out. The check also
  // guards the two index accesses below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].find("\"args\":[\"list\",\"vms\"]"), std::string::npos);
  EXPECT_NE(entries[1].find("\"--password\",\"***\""), std::string::npos);
}

TEST_F(VBoxSimCli, PasswordFileIsReadOnTheHostFirstLineOnly) {
  sim.importZrvm1();
  // No boot delay, so the calls below get as far as the password and are not turned away as "not
  // ready".
  run({"config", "set", "bootDelayMs", "0"});
  run({"startvm", "zrvm1", "--type", "headless"});
  // The file is opened on the host before any login, so a missing one is reported by its path and
  // not as a refused user.
  auto missing = run({"guestcontrol", "zrvm1", "run", "--username", "root", "--passwordfile",
                      data("nofile"), "--exe", "/bin/sh", "--", "-c", "true"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "VBoxManage: error: Cannot open password file '" + data("nofile") +
                             "' (VERR_FILE_NOT_FOUND)\n");

  // A wrong first line is refused; the right one (CR LF cut off) gets past the login, which
  // the environment's password decides.
  pelira::testing::writeFile(data("pw"), "other\r\nKVTundrak1867\n");
  // The first line is "other", which is not the guest's password, so the login is refused although
  // a later line of the file holds another value.
  auto refused = run({"guestcontrol", "zrvm1", "run", "--username", "root", "--passwordfile",
                      data("pw"), "--exe", "/bin/sh", "--", "-c", "true"});
  EXPECT_NE(refused.err.find("not able to logon on guest"), std::string::npos);
  // The same file now passes, because the environment sets the guest's password to "other". This
  // works only if the CR and LF were cut off and the second line was ignored. The exit status is
  // not checked, since running the command itself takes the guest sandbox.
  auto accepted = run({"guestcontrol", "zrvm1", "run", "--username", "root", "--passwordfile",
                       data("pw"), "--exe", "/bin/sh", "--", "-c", "true"},
                      {{"VBOXSIM_GUEST_PASSWORD", "other"}});
  EXPECT_EQ(accepted.err.find("not able to logon on guest"), std::string::npos) << accepted.err;
}

}  // namespace
}  // namespace vboxsim::testing
