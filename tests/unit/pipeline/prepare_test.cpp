/*
 * Runs the prepare step in a temporary folder and checks the values it returns, the config.json it
 * leaves and the wording of its errors. The cases follow the order in which the step works: input
 * is parsed first, folders are made, an existing record is compared, free space is checked for a
 * new installation, and the record is written last. A step that stops early must therefore leave
 * no record, or the old one byte for byte. The remaining tests call the functions that read and
 * write the record directly, including the stricter read that ties a record to its folder.
 */
#include "pipeline/steps/1_prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pipeline/install_record.hpp"
#include "prepare_fixture.hpp"
#include "support/host_expectations.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PrepareTest;
using testing::readFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

// The complete message, with no prefix from the step in front, so it is compared for equality.
constexpr std::string_view kDiffers =
    "existing installation configuration differs; please uninstall before reinstalling";

TEST_F(PrepareTest, FreshInstallWritesTheRecord) {
  auto got = prepare(request(" 42 ", "120", "RawDisk"));
  ASSERT_TRUE(got) << got.error().message();
  // The uid was given as " 42 "; the result holds the parsed number.
  EXPECT_EQ(got->Uid, 42);
  EXPECT_EQ(got->AppPath, app());
  EXPECT_EQ(got->VmDiskPath, disk());
  EXPECT_EQ(got->VmDiskSizeGB, 120);
  EXPECT_EQ(got->VmDiskVariant, "RawDisk");
  EXPECT_FALSE(got->NeedReinstall);

  // Compares the whole file, which fixes the key order, the lack of blanks and the missing line
  // break at the end.
  EXPECT_EQ(readFile(record()), recordFor(42, 120, "RawDisk"));
  // The data disk's folder is left to the import step; only its parent is made.
  EXPECT_THAT(appEntries(), ElementsAre("config.json"));
  EXPECT_THAT(log.leveledMessages(), ElementsAre("info|[step:prepare] prepare step started",
                                                 "info|[step:prepare] prepare step finished"));
}

TEST_F(PrepareTest, ReadsUidSizeAndVariant) {
  struct Case {
    const char* name;
    std::string uid, size, variant;
    std::int64_t wantUid, wantSize;
    std::string wantVariant;
  };
  // The number at the front is taken and the rest dropped, so "120GB" reads as 120. An empty uid
  // becomes 0 and an empty variant RawDisk, and a size of 0 or below is accepted. The ideographic
  // space takes several bytes in UTF-8, so trimming single ASCII blanks would not remove it.
  const Case cases[] = {
      {"blanks around", " 42\t", "120", " Fixed ", 42, 120, "Fixed"},
      {"ideographic spaces around", "\u300042\u3000", " 120", "\u3000Fixed", 42, 120, "Fixed"},
      {"empty uid and variant", "", "0", "", 0, 0, "RawDisk"},
      {"blank uid and variant", "   ", "-5", "  ", 0, -5, "RawDisk"},
      {"trailing letters ignored", "42abc", "120GB", "RawDisk", 42, 120, "RawDisk"},
      {"signs", "-7", "+80", "Fixed", -7, 80, "Fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases ask for different values, and a record left by the one before would make the step
    // refuse the next.
    fs::remove(record());
    auto got = prepare(request(c.uid, c.size, c.variant));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Uid, c.wantUid);
    EXPECT_EQ(got->VmDiskSizeGB, c.wantSize);
    EXPECT_EQ(got->VmDiskVariant, c.wantVariant);
  }
}

TEST_F(PrepareTest, RejectsBadInputBeforeTouchingAnything) {
  struct Case {
    const char* name;
    PrepareOptions options;
    std::string want;
  };
  // Each bad request differs from a good one in a single field, so the message can only come from
  // that field.
  PrepareOptions noLogger = request();
  noLogger.Logger = nullptr;
  PrepareOptions noApp = request();
  noApp.AppPath = "";
  // 9223372036854775808 is one above the largest signed 64-bit value. An empty size is an error
  // although an empty uid is not, and a line break before the size is refused although a blank is
  // skipped.
  const Case cases[] = {
      {"no logger", noLogger, "logger is required"},
      {"uid letters", request("abc"), "invalid uid: expected integer"},
      {"uid beyond 64 bits", request("9223372036854775808"),
       "invalid uid: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"size empty", request("1", ""), "invalid VmDiskSizeGB: EOF"},
      {"size after a line break", request("1", "\n120"),
       "invalid VmDiskSizeGB: unexpected newline"},
      {"size letters", request("1", "big"), "invalid VmDiskSizeGB: expected integer"},
      {"no working directory", noApp, "ensure app path: dir path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = prepare(c.options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    // The working folder is still missing, which shows that the input is checked before any folder
    // is made.
    EXPECT_FALSE(fs::exists(app()));
  }
}

TEST_F(PrepareTest, DirectoriesThatCannotBeMade) {
  // A file in the place of a parent folder makes creation fail whatever rights the user has.
  writeFile(tmp.file("plain"), "a file, not a folder");
  PrepareOptions underFile = request();
  underFile.AppPath = testing::inDir(tmp.file("plain"), "app");
  auto got = prepare(underFile);
  ASSERT_FALSE(got);
  // The system's text in the lower case of our messages.
  EXPECT_EQ(got.error().message(),
            "ensure app path: create dir " + underFile.AppPath + ": not a directory");

  // Here the working folder can be made and only the disk's parent fails. The message names
  // "disks", because the step creates the parent and not vmdata itself.
  PrepareOptions diskUnderFile = request();
  diskUnderFile.VmDiskPath = testing::inDir(tmp.file("plain"), "disks", "vmdata");
  got = prepare(diskUnderFile);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("ensure vm disk path dir: create dir " +
                                                testing::inDir(tmp.file("plain"), "disks")));
  // Both folders come before the record, so a failure in either leaves no config.json behind.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PrepareTest, PathsAreStoredCleaned) {
  PrepareOptions messy = request();
  messy.AppPath = tmp.str() + "//app/./";
  // "x/.." cancels out and doubled or trailing slashes go, which leaves app/disks/vmdata. The
  // folder x need not exist for this.
  messy.VmDiskPath = tmp.str() + "/app/x/../disks//vmdata/";
  auto got = prepare(messy);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->AppPath, app());
  EXPECT_EQ(got->VmDiskPath, testing::inDir(app(), "disks", "vmdata"));
  EXPECT_TRUE(fs::is_directory(testing::inDir(app(), "disks")));
  // The same request spelled differently is the same installation.
  messy.AppPath = app();
  messy.VmDiskPath = testing::inDir(app(), "disks", "vmdata");
  // This would be refused as a differing configuration if the first spelling had been stored as
  // typed.
  EXPECT_TRUE(prepare(messy));
}

TEST_F(PrepareTest, SizeTheVolumeCanNeverHoldIsRefusedBeforeTheRecord) {
  // 150 GB free on a volume of 200 GB, so that the limit for a growing disk and the one for a
  // pre-allocated disk lie apart.
  host.system.free = std::uint64_t{150} << 30;
  host.system.total = std::uint64_t{200} << 30;
  struct Case {
    const char* name;
    std::string size, variant;
    std::string want;  // the message after "...volume of <app>: "; empty: taken
  };
  // A growing disk is measured against the whole volume: 201 fails, 180 passes although only 150
  // are free. A pre-allocated one is measured against the free space: 151 fails, and 150 passes
  // because an exact fit is allowed.
  const Case cases[] = {
      {"growing, larger than the volume", "201", "RawDisk", "200GB in all"},
      {"growing, larger than the free space only", "180", "RawDisk", ""},
      {"pre-allocated, larger than the free space", "151", "Fixed",
       "150GB free for a pre-allocated disk"},
      {"pre-allocated, as large as the free space", "150", "Fixed", ""},
      {"sized from the free space", "0", "Fixed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the step would find a record, and a recorded installation is compared with it
    // instead of being checked for space.
    fs::remove(record());
    auto got = prepare(request("1001", c.size, c.variant));
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    // The data disk's folder does not exist yet: the volume is asked through its parent.
    EXPECT_EQ(got.error().message(), "invalid VmDiskSizeGB: " + c.size +
                                         "GB does not fit on the volume of " + app() + ": " +
                                         c.want);
    // The old record was removed above, so one found here would have been written by the refused
    // run.
    EXPECT_FALSE(fs::exists(record()));
  }
  EXPECT_EQ(host.system.freeQueriedFor.back(), app());
}

TEST_F(PrepareTest, RerunOfARecordedInstallIsNotRefusedForTheSpaceItsDiskTakes) {
  ASSERT_TRUE(prepare(request("1001", "120")));
  // The data disk has since taken most of the volume.
  host.system.free = std::uint64_t{10} << 30;
  // Forgets the queries of the first run, so that the list shows those of the second alone.
  host.system.freeQueriedFor.clear();
  auto again = prepare(request("1001", "120"));
  ASSERT_TRUE(again) << again.error().message();
  // Success alone would prove little, since a growing disk may exceed the free space. The empty
  // list shows that the space was not even asked for.
  EXPECT_THAT(host.system.freeQueriedFor, IsEmpty());
}

TEST_F(PrepareTest, FailingFreeSpaceQueryStopsBeforeTheRecord) {
  // The fake's free space is a result, so it can carry an error in place of a number.
  host.system.free = std::unexpected(Error("statvfs: input/output error"));
  auto got = prepare(request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "check free space: statvfs: input/output error");
  // The query failing is enough to stop, even for the growing disk requested here, whose size is
  // not limited by the free space.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PrepareTest, SecondRunWithTheSameValuesWritesTheSameBytes) {
  ASSERT_TRUE(prepare(request()));
  const std::string first = readFile(record());
  auto again = prepare(request());
  ASSERT_TRUE(again) << again.error().message();
  // Running the step again is harmless: the record is written once more with identical content.
  EXPECT_EQ(readFile(record()), first);
  EXPECT_THAT(appEntries(), ElementsAre("config.json")) << "no temporary file left";
}

TEST_F(PrepareTest, RecordWithOtherValuesIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::string stored;
  };
  // The request is 1001, 120, RawDisk, and each stored record departs from it in one value. The
  // last two leave the variant out, which reads as RawDisk, so the path is all that differs.
  const Case cases[] = {
      {"other uid", recordFor(7, 120, "RawDisk")},
      {"other size", recordFor(1001, 80, "RawDisk")},
      {"other variant", recordFor(1001, 120, "Fixed")},
      {"other disk path",
       fmt::format(R"({{"Uid":1001,"AppPath":{},"VmDiskPath":"/elsewhere","VmDiskSizeGB":120}})",
                   jsonText(app()))},
      // Byte comparison: another letter case is another installation.
      {"working directory in other letter case",
       fmt::format(R"({{"Uid":1001,"AppPath":{},"VmDiskPath":{},"VmDiskSizeGB":120}})",
                   jsonText(tmp.file("APP")), jsonText(disk()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.stored);
    auto got = prepare(request());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kDiffers);
    // The user's record must survive the refusal, as it describes the installation that has to be
    // removed first.
    EXPECT_EQ(readFile(record()), c.stored);
  }
}

TEST_F(PrepareTest, MatchingRecordIsRewrittenInItsOwnForm) {
  struct Case {
    const char* name;
    std::string stored;
  };
  // All three hold the requested values in another form. The rewrite fills in the missing variant,
  // restores the key spelling, drops the unknown key and sets NeedReinstall back to false.
  const Case cases[] = {
      {"variant missing",
       fmt::format(R"({{"Uid":1001,"AppPath":{},"VmDiskPath":{},"VmDiskSizeGB":120}})",
                   jsonText(app()), jsonText(disk()))},
      {"lower-case keys and an extra key",
       fmt::format(
           R"({{"uid":1001,"apppath":{},"vmdiskpath":{},"vmdisksizegb":120,"vmdiskvariant":"RawDisk","comment":"x"}})",
           jsonText(app()), jsonText(disk()))},
      {"reinstall flag set",
       fmt::format(
           R"({{"Uid":1001,"AppPath":{},"VmDiskPath":{},"VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":true}})",
           jsonText(app()), jsonText(disk()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.stored);
    auto got = prepare(request());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(readFile(record()), recordFor(1001, 120, "RawDisk"));
  }
}

TEST_F(PrepareTest, UnreadableRecordStopsTheStep) {
  // A uid in quotes is an error and is not converted, although the step itself takes the uid as
  // text.
  writeFile(record(), R"({"Uid":"1001"})");
  auto got = prepare(request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "read existing config: unmarshal existing config: cannot unmarshal string into field "
            "Uid of type int64");
  EXPECT_EQ(readFile(record()), R"({"Uid":"1001"})");

  // The file has to go first, since a folder cannot be created over it.
  fs::remove(record());
  fs::create_directories(record());
  got = prepare(request());
  ASSERT_FALSE(got);
  // The prefix stands twice: the reading function puts it before its own error, and the step adds
  // it again around whatever that function returns.
  EXPECT_EQ(got.error().message(), "read existing config: read existing config: " +
                                       testing::readingDirectoryError(record()));
}

TEST_F(PrepareTest, TrustedReadRefusesARecordOfAnotherFolderOrOfAnyLength) {
  // The cases start from a record the step wrote itself, so they differ from a good one just in
  // what is changed below.
  ASSERT_TRUE(prepare(request()));
  const std::string written = readFile(record());
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;
  };
  const std::string elsewhere = tmp.file("elsewhere");
  const std::string quotedApp = jsonText(app());
  std::string moved = written;
  // The search text includes the quotes, so it matches AppPath and not the longer VmDiskPath that
  // begins with the same folder.
  moved.replace(moved.find(quotedApp), quotedApp.size(), jsonText(elsewhere));
  // Blanks after the object keep it a valid record.
  const std::string padded = written + std::string(64 * 1024, ' ');
  // The padding alone is 65536 bytes, so together with the record the file is over the limit while
  // its JSON stays valid.
  const Case cases[] = {
      {"another folder's record", moved,
       " names the working directory " + elsewhere + ", not the folder it lies in"},
      {"larger than 64 KiB", padded, " is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.bytes);
    // Fixes the mode whatever writeFile left, so that the content alone decides the outcome.
    fs::permissions(record(), fs::perms(0644));
    auto got = ReadTrustedConfig(app());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "read existing config: " + record() + c.why);
    // The plain read, for the page and a reinstall, still takes it.
    EXPECT_TRUE(ReadExistingConfig(app()));
  }
  // Cuts the closing brace and appends one more key. This relies on the record ending in "}" with
  // no line break, and shows that an unknown key does not bar a trusted read.
  writeFile(record(), written.substr(0, written.size() - 1) + ",\"Other\":1}");
  fs::permissions(record(), fs::perms(0644));
  EXPECT_TRUE(ReadTrustedConfig(app()));
}

TEST(ReadExistingConfig, Errors) {
  TempDir tmp;
  // An empty path is refused by itself, before a file name is built from it.
  auto got = ReadExistingConfig("");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "app path is required");

  got = ReadExistingConfig(tmp.str());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read existing config: open " + tmp.file("config.json") +
                                       ": no such file or directory");

  // An empty file counts as a broken record, not as a missing one, so it cannot pass for a first
  // installation.
  writeFile(tmp.file("config.json"), "");
  got = ReadExistingConfig(tmp.str());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("unmarshal existing config: parse error"));
}

TEST(ReadExistingConfig, MissingOrEmptyVariantReadsAsRawDisk) {
  TempDir tmp;
  // Both ways of giving no variant, a missing key and an empty text, must lead to the same
  // default. The other keys are missing too, so this read does not demand a complete record.
  for (const char* stored : {R"({"Uid":3})", R"({"Uid":3,"VmDiskVariant":""})"}) {
    SCOPED_TRACE(stored);
    writeFile(tmp.file("config.json"), stored);
    auto got = ReadExistingConfig(tmp.str());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Uid, 3);
    EXPECT_EQ(got->VmDiskVariant, "RawDisk");
  }
}

TEST(WriteConfig, NeedsAWorkingDirectory) {
  // A default result has an empty AppPath. The function takes its target folder from that field,
  // so without it there is nowhere to write.
  PrepareResult r;
  auto written = writeConfig(r);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "app path is required");
}

}  // namespace
}  // namespace pelira
