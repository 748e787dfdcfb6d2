// The pure rules of the import step: reading a machine's description, judging it, and
// sizing the new machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/vm_info.hpp"
#include "pipeline/vm_sizing.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using testing::FakeSystemInfo;

// Units are binary, so 5 GB is 5120 MB in the expectations below.
constexpr std::uint64_t kMB = 1048576;
constexpr std::uint64_t kGB = 1024 * kMB;

TEST(ParseVmInfoTest, ReadsSettingsFileAndStateFromRealOutputs) {
  struct Case {
    std::string name;
    std::string text;
    // Holds the settings file, the state and the data-disk slot in that order; rows with two
    // values leave the slot at its default.
    VmInfo expected;
  };
  // A doubled backslash or an escaped quote in the text becomes a single character in the result.
  // Only the exact key "SATA-1-0" fills the slot: "SATA-0-0", the ImageUUID keys and "SATA-1-0-x"
  // are passed over. Lines that fit no known key, such as the second half of a description, are
  // skipped without an error, and missing keys give empty fields.
  const std::vector<Case> cases = {
      {"windows paths come escaped",
       "name=\"gitlab\"\r\nCfgFile=\"F:\\\\VirtualBox VMs\\\\gitlab\\\\gitlab.vbox\"\r\n"
       "SnapFldr=\"F:\\\\VirtualBox VMs\\\\gitlab\\\\Snapshots\"\r\nVMState=\"poweroff\"\r\n",
       {"F:\\VirtualBox VMs\\gitlab\\gitlab.vbox", "poweroff"}},
      {"7.0 output with a non machine-readable line and a long description",
       "name=\"zrvm1\"\nEncryption:     disabled\ngroups=\"/\"\n"
       "CfgFile=\"/home/user/VirtualBox VMs/zrvm1/zrvm1.vbox\"\n"
       "VMState=\"aborted\"\ndescription=\"name1=value1\nname2=value2\"\n",
       {"/home/user/VirtualBox VMs/zrvm1/zrvm1.vbox", "aborted"}},
      {"quotes inside the path",
       "CfgFile=\"/vms/say \\\"hi\\\"/x.vbox\"\n",
       {"/vms/say \"hi\"/x.vbox", ""}},
      {"later line wins, blanks trimmed",
       "  VMState=\"running\"  \nVMState=\"paused\"\nCfgFile=\"/a/b.vbox\"",
       {"/a/b.vbox", "paused"}},
      {"data-disk slot as the 7.0 storage block writes it",
       "CfgFile=\"C:\\\\d\\\\zrvm1\\\\zrvm1.vbox\"\n\"SATA-0-0\"=\"C:\\\\d\\\\zrvm1\\\\zrvm1-"
       "disk001.vmdk\"\n"
       "\"SATA-ImageUUID-0-0\"=\"0d1f\"\n\"SATA-1-0\"=\"C:\\\\d\\\\zrvm1\\\\zrvm1-disk002.vdi\"\n"
       "\"SATA-ImageUUID-1-0\"=\"9a2c\"\n\"SATA-1-0-x\"=\"other\"\nVMState=\"poweroff\"\n",
       {"C:\\d\\zrvm1\\zrvm1.vbox", "poweroff", "C:\\d\\zrvm1\\zrvm1-disk002.vdi"}},
      {"empty data-disk slot", "\"SATA-1-0\"=\"none\"\n", {"", "", "none"}},
      {"inaccessible machine", "name=\"<inaccessible>\"\nUUID=\"a30b7f86\"\n", {"", ""}},
      {"empty", "", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseVmInfo(c.text), c.expected);
  }
}

// The folder part of the settings file path must equal the machine folder under the given path
// rules, and the state must not rule the machine out. Both have to hold: a good state does not
// help a machine registered from another folder.
TEST(IsHealthyVmTest, FolderAndStateDecide) {
  struct Case {
    std::string name;
    // The rules are an argument rather than taken from the platform, so the Windows rows run on
    // POSIX too and the other way round.
    PathRules rules;
    VmInfo info;
    std::string machineFolder;
    bool healthy;
  };
  const auto W = PathRules::Windows;
  const auto P = PathRules::Posix;
  // The two bad states are matched differently. "Aborted" has to be the whole state, in any letter
  // case, so "aborted-saved" still passes, while "inaccessible" is enough anywhere within it. A
  // missing settings file fails regardless of the state.
  const std::vector<Case> cases = {
      {"windows, same folder",
       W,
       {R"(C:\ProgramData\PeliraCloud\vmdata\zrvm1\zrvm1.vbox)", "poweroff"},
       R"(C:\ProgramData\PeliraCloud\vmdata\zrvm1)",
       true},
      {"windows, other letter case and slashes",
       W,
       {R"(c:/programdata/peliracloud/VMDATA/ZRVM1/zrvm1.vbox)", "running"},
       R"(C:\ProgramData\PeliraCloud\vmdata\zrvm1)",
       true},
      {"windows, other folder",
       W,
       {R"(D:\VMs\zrvm1\zrvm1.vbox)", "poweroff"},
       R"(C:\ProgramData\PeliraCloud\vmdata\zrvm1)",
       false},
      {"posix, same folder after cleaning",
       P,
       {"/var/lib/pelira//vmdata/zrvm1/zrvm1.vbox", "saved"},
       "/var/lib/pelira/vmdata/zrvm1/",
       true},
      {"posix, letter case matters",
       P,
       {"/data/ZRVM1/zrvm1.vbox", "poweroff"},
       "/data/zrvm1",
       false},
      {"aborted in any case", P, {"/data/zrvm1/zrvm1.vbox", "Aborted"}, "/data/zrvm1", false},
      {"longer word beginning with aborted",
       P,
       {"/data/zrvm1/zrvm1.vbox", "aborted-saved"},
       "/data/zrvm1",
       true},
      {"inaccessible anywhere in the state",
       P,
       {"/data/zrvm1/zrvm1.vbox", "xINACCESSIBLEx"},
       "/data/zrvm1",
       false},
      {"no settings file", P, {"", "poweroff"}, "/data/zrvm1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isHealthyVm(c.info, c.machineFolder, c.rules), c.healthy);
  }
}

TEST(HasDataDiskTest, TheSlotMustHoldThisMachinesDataDisk) {
  struct Case {
    std::string name;
    PathRules rules;
    std::string inSlot;
    bool attached;
  };
  const std::string winDisk = R"(C:\ProgramData\PeliraCloud\vmdata\zrvm1\zrvm1-disk002.vdi)";
  const std::string posixDisk = "/var/lib/pelira/vmdata/zrvm1/zrvm1-disk002.vdi";
  // The whole path is compared, not just the file name: "/elsewhere/zrvm1-disk002.vdi" has the
  // right name and is still refused. An empty slot ("none") and a slot that was not listed both
  // count as not attached.
  const std::vector<Case> cases = {
      {"windows, the disk", PathRules::Windows, winDisk, true},
      {"windows, other letter case and slashes", PathRules::Windows,
       "c:/programdata/PELIRACLOUD/vmdata/zrvm1/ZRVM1-DISK002.VDI", true},
      {"posix, after cleaning", PathRules::Posix,
       "/var/lib/pelira//vmdata/./zrvm1/zrvm1-disk002.vdi", true},
      {"posix, letter case matters", PathRules::Posix,
       "/var/lib/pelira/vmdata/zrvm1/ZRVM1-disk002.vdi", false},
      {"slot empty", PathRules::Posix, "none", false},
      {"slot not listed", PathRules::Posix, "", false},
      {"another disk", PathRules::Posix, "/elsewhere/zrvm1-disk002.vdi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other fields stay at their defaults, so the answer can rest on the slot alone.
    VmInfo info;
    info.dataDisk = c.inSlot;
    EXPECT_EQ(hasDataDisk(info, c.rules == PathRules::Windows ? winDisk : posixDisk, c.rules),
              c.attached);
  }
}

TEST(DataDiskSizeTest, ChecksAndConvertsSizes) {
  // Negative sizes and sizes from 1 to 4 are refused with different messages. INT64_MAX must be
  // refused as well, because multiplying it by 1024 to get megabytes would overflow.
  EXPECT_EQ(checkDataDiskSize(-1).error().message(), "invalid data disk size: -1GB");
  EXPECT_EQ(checkDataDiskSize(1).error().message(),
            "invalid data disk size: 1GB, must be larger than 5GB");
  EXPECT_EQ(checkDataDiskSize(4).error().message(),
            "invalid data disk size: 4GB, must be larger than 5GB");
  EXPECT_FALSE(checkDataDiskSize(INT64_MAX));
  // Zero is valid: dataDiskSizeMB then derives the size from the free space.
  EXPECT_TRUE(checkDataDiskSize(0));
  EXPECT_TRUE(checkDataDiskSize(5));

  // A size that was given is multiplied by 1024 and the free space, here 0, plays no part.
  EXPECT_EQ(dataDiskSizeMB(5, 0), 5120);
  EXPECT_EQ(dataDiskSizeMB(200, 0), 204800);
  EXPECT_EQ(dataDiskSizeMB(0, 6144), 5120);     // 4915.2 is raised
  // Without a given size the disk gets four fifths of the free megabytes, 102400 x 0.8 = 81920,
  // but at least 5120.
  EXPECT_EQ(dataDiskSizeMB(0, 102400), 81920);  // 100 GB free
  EXPECT_EQ(dataDiskSizeMB(0, 10000.9), 8000);  // the fraction is dropped

  FakeSystemInfo system;
  // Half a megabyte extra shows that the conversion keeps the fraction: 6 x 1024 + 0.5 = 6144.5.
  system.free = 6 * kGB + kMB / 2;
  EXPECT_DOUBLE_EQ(*availableSpaceMB(system, "/x"), 6144.5);
  system.free = std::unexpected(Error("statvfs /x: No such file or directory"));
  EXPECT_EQ(availableSpaceMB(system, "/x").error().message(),
            "statvfs /x: No such file or directory");
}

// A growing disk is measured against the total size of the volume, since it takes up space only as
// it fills. A pre-allocated disk needs its space at once and is measured against what is free.
TEST(DataDiskSizeTest, OnlyASizeTheVolumeCanNeverHoldIsRefused) {
  struct Case {
    const char* name;
    std::int64_t sizeGB;
    bool fixed;
    // The free bytes come first and the total second.
    VolumeSpace space;
    bool fits;
  };
  // The comparison is in exact bytes, so a volume one byte short of 200 GB refuses a 200 GB disk.
  // In the last row the size is about 2^53 GB, or 2^83 bytes, which does not fit in 64 bits; a
  // product that wrapped around could look small enough to be accepted.
  const Case cases[] = {
      {"growing, the whole volume", 200, false, {10 * kGB, 200 * kGB}, true},
      {"growing, beyond the volume", 201, false, {150 * kGB, 200 * kGB}, false},
      {"growing, a byte short of the volume", 200, false, {150 * kGB, 200 * kGB - 1}, false},
      {"pre-allocated, the free space", 150, true, {150 * kGB, 200 * kGB}, true},
      {"pre-allocated, beyond the free space", 151, true, {150 * kGB, 200 * kGB}, false},
      {"a full volume", 5, true, {0, 200 * kGB}, false},
      {"beyond any volume", INT64_MAX / 1024, false, {UINT64_MAX, UINT64_MAX}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkDataDiskFits(c.sizeGB, c.fixed, c.space, "/data").has_value(), c.fits);
  }
  // Messages give whole gigabytes rounded down, so 200.5 GB reads as 200GB here and 150.5 GB free
  // as 150GB below.
  EXPECT_EQ(
      checkDataDiskFits(900000, false, {150 * kGB, 200 * kGB + kGB / 2}, "/data").error().message(),
      "invalid VmDiskSizeGB: 900000GB does not fit on the volume of /data: 200GB in all");
  EXPECT_EQ(
      checkDataDiskFits(160, true, {150 * kGB + kGB / 2, 200 * kGB}, "/data").error().message(),
      "invalid VmDiskSizeGB: 160GB does not fit on the volume of /data: 150GB free for a "
      "pre-allocated disk");
}

// Available memory becomes whole megabytes and is held between 4096 and 16384; the processor count
// is held between 1 and 8.
TEST(MachineSizeTest, MemoryAndProcessorsStayWithinBounds) {
  struct MemoryCase {
    Result<std::uint64_t> available;
    std::int64_t mb;
  };
  // 3.5 GB is 3584 MB and is raised to 4096, while 24 GB is cut to 16384. One byte less than a
  // further megabyte still gives 10240. If the memory cannot be read, the lower bound is used
  // instead of an error.
  const std::vector<MemoryCase> memory = {
      {3 * kGB + kGB / 2, 4096},
      {10 * kGB, 10240},
      {10 * kGB + kMB - 1, 10240},
      {24 * kGB, 16384},
      {std::unexpected(Error("no /proc/meminfo")), 4096},
  };
  for (const auto& c : memory) {
    FakeSystemInfo system;
    system.memory = c.available;
    EXPECT_EQ(determineMemoryMB(system), c.mb);
  }
  // A count of 0 still has to give the new machine one processor.
  for (auto [cpus, expected] : std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {8, 8}, {12, 8}}) {
    FakeSystemInfo system;
    system.processors = cpus;
    EXPECT_EQ(determineProcessors(system), expected) << cpus << " processors";
  }
}

// The letter case of the extension is ignored, ".vhdx" counts as VHD, and anything not recognised
// falls back to VMDK. In "dir.vdi/file" the dot belongs to the folder, so the file has no
// extension and gets the fallback.
TEST(DiskFormatTest, ExtensionOfTheLastElementDecides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\data\zrvm1\zrvm1-disk002.vdi)", "VDI"},
      {"/data/DISK.VDI", "VDI"},
      {"/data/disk.vhd", "VHD"},
      {R"(C:\data\disk.vhdx)", "VHD"},
      {"/data/disk.vmdk", "VMDK"},
      {"/data/disk", "VMDK"},
      {R"(dir.v\file)", "VMDK"},
      {"dir.vdi/file", "VMDK"},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(determineDiskFormat(path), format) << path;
}

// Variants are matched without regard to letter case and returned in one spelling, so "fixed"
// becomes "Fixed". RawDisk survives only together with VMDK, and other values, including an empty
// one, become Standard.
TEST(DiskVariantTest, FixedStaysRawDiskOnlyOnVmdk) {
  struct Case {
    std::string variant, format, expected;
  };
  const std::vector<Case> cases = {
      {"Fixed", "VDI", "Fixed"},      {"fixed", "VMDK", "Fixed"}, {"RawDisk", "VDI", "Standard"},
      {"rawdisk", "vmdk", "RawDisk"}, {"", "VDI", "Standard"},    {"Split2G", "VMDK", "Standard"},
      {"RawDisk", "VHD", "Standard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeVariantForFormat(c.variant, c.format), c.expected)
        << c.variant << " " << c.format;
  }
}

}  // namespace
}  // namespace pelira
