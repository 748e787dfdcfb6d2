#include "pipeline/steps/1_prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "pipeline/install_record.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::readFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kDiffers =
    "existing installation configuration differs; please uninstall before reinstalling";

class PrepareTest : public ::testing::Test {
 protected:
  std::string app() const { return tmp.file("app"); }
  std::string disk() const { return tmp.file("app") + "/vmdata"; }
  std::string record() const { return tmp.file("app") + "/config.json"; }

  // The step with the context every step takes; it uses none of it.
  Result<PrepareResult> prepare(const PrepareOptions& options) {
    auto ctx = host.context();
    return Prepare(options, ctx);
  }

  PrepareOptions request(std::string uid = "1001", std::string size = "120",
                         std::string variant = "RawDisk") {
    return PrepareOptions{log.logger, std::move(uid),  app(),
                          disk(),     std::move(size), std::move(variant)};
  }
  std::string recordFor(std::int64_t uid, std::int64_t size, const std::string& variant) const {
    return fmt::format(
        R"({{"Uid":{},"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":{},"VmDiskVariant":"{}","NeedReinstall":false}})",
        uid, app(), disk(), size, variant);
  }
  // Names in the working directory besides the data-disk folder.
  std::vector<std::string> appEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp;
  testing::CapturedLog log;
  testing::VmStepHost host;
};

TEST_F(PrepareTest, FreshInstallWritesTheRecord) {
  auto got = prepare(request(" 42 ", "120", "RawDisk"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Uid, 42);
  EXPECT_EQ(got->AppPath, app());
  EXPECT_EQ(got->VmDiskPath, disk());
  EXPECT_EQ(got->VmDiskSizeGB, 120);
  EXPECT_EQ(got->VmDiskVariant, "RawDisk");
  EXPECT_FALSE(got->NeedReinstall);

  EXPECT_EQ(readFile(record()), recordFor(42, 120, "RawDisk"));
  EXPECT_EQ(fs::status(record()).permissions() & fs::perms::mask, fs::perms(0644));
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
  PrepareOptions noLogger = request();
  noLogger.Logger = nullptr;
  PrepareOptions noApp = request();
  noApp.AppPath = "";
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
    EXPECT_FALSE(fs::exists(app()));
  }
}

TEST_F(PrepareTest, DirectoriesThatCannotBeMade) {
  writeFile(tmp.file("plain"), "a file, not a folder");
  PrepareOptions underFile = request();
  underFile.AppPath = tmp.file("plain") + "/app";
  auto got = prepare(underFile);
  ASSERT_FALSE(got);
  // The system's text in the lower case of our messages.
  EXPECT_EQ(got.error().message(),
            "ensure app path: create dir " + underFile.AppPath + ": not a directory");

  PrepareOptions diskUnderFile = request();
  diskUnderFile.VmDiskPath = tmp.file("plain") + "/disks/vmdata";
  got = prepare(diskUnderFile);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              StartsWith("ensure vm disk path dir: create dir " + tmp.file("plain") + "/disks"));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PrepareTest, PathsAreStoredCleaned) {
  PrepareOptions messy = request();
  messy.AppPath = tmp.str() + "//app/./";
  messy.VmDiskPath = tmp.str() + "/app/x/../disks//vmdata/";
  auto got = prepare(messy);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->AppPath, app());
  EXPECT_EQ(got->VmDiskPath, app() + "/disks/vmdata");
  EXPECT_TRUE(fs::is_directory(app() + "/disks"));
  // The same request spelled differently is the same installation.
  messy.AppPath = app();
  messy.VmDiskPath = app() + "/disks/vmdata";
  EXPECT_TRUE(prepare(messy));
}

TEST_F(PrepareTest, SecondRunWithTheSameValuesWritesTheSameBytes) {
  ASSERT_TRUE(prepare(request()));
  const std::string first = readFile(record());
  auto again = prepare(request());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(readFile(record()), first);
  EXPECT_THAT(appEntries(), ElementsAre("config.json")) << "no temporary file left";
}

TEST_F(PrepareTest, RecordWithOtherValuesIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"other uid", recordFor(7, 120, "RawDisk")},
      {"other size", recordFor(1001, 80, "RawDisk")},
      {"other variant", recordFor(1001, 120, "Fixed")},
      {"other disk path",
       fmt::format(R"({{"Uid":1001,"AppPath":"{}","VmDiskPath":"/elsewhere","VmDiskSizeGB":120}})",
                   app())},
      // Byte comparison: another letter case is another installation.
      {"working directory in other letter case",
       fmt::format(R"({{"Uid":1001,"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":120}})",
                   tmp.file("APP"), disk())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.stored);
    auto got = prepare(request());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kDiffers);
    EXPECT_EQ(readFile(record()), c.stored);
  }
}

TEST_F(PrepareTest, MatchingRecordIsRewrittenInItsOwnForm) {
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"variant missing",
       fmt::format(R"({{"Uid":1001,"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":120}})", app(),
                   disk())},
      {"lower-case keys and an extra key",
       fmt::format(
           R"({{"uid":1001,"apppath":"{}","vmdiskpath":"{}","vmdisksizegb":120,"vmdiskvariant":"RawDisk","comment":"x"}})",
           app(), disk())},
      {"reinstall flag set",
       fmt::format(
           R"({{"Uid":1001,"AppPath":"{}","VmDiskPath":"{}","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":true}})",
           app(), disk())},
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
  writeFile(record(), R"({"Uid":"1001"})");
  auto got = prepare(request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "read existing config: unmarshal existing config: cannot unmarshal string into field "
            "Uid of type int64");
  EXPECT_EQ(readFile(record()), R"({"Uid":"1001"})");

  fs::remove(record());
  fs::create_directories(record());
  got = prepare(request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "read existing config: read existing config: read " + record() + ": is a directory");
}

// Ignoring SIGXFSZ and capping the size of files this process writes makes the next
// write fail the way a full disk would.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
  bool applied_ = false;
};

TEST_F(PrepareTest, FailedRewriteLeavesTheOldRecordWhole) {
  // Lower-case keys: a successful rewrite would change the bytes.
  const std::string stored = fmt::format(
      R"({{"uid":1001,"apppath":"{}","vmdiskpath":"{}","vmdisksizegb":120,"vmdiskvariant":"RawDisk"}})",
      app(), disk());
  writeFile(record(), stored);
  Result<PrepareResult> got;
  {
    FileSizeCap cap(16);
    ASSERT_TRUE(cap.applied());
    got = prepare(request());
  }
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              StartsWith("write prepare config: write config " + record() + ": "));
  EXPECT_THAT(got.error().message(), HasSubstr("file too large"));
  EXPECT_EQ(readFile(record()), stored);
  EXPECT_THAT(appEntries(), ElementsAre("config.json")) << "no temporary file left";
}

TEST(ReadExistingConfig, Errors) {
  TempDir tmp;
  auto got = ReadExistingConfig("");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "app path is required");

  got = ReadExistingConfig(tmp.str());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read existing config: open " + tmp.file("config.json") +
                                       ": no such file or directory");

  writeFile(tmp.file("config.json"), "");
  got = ReadExistingConfig(tmp.str());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("unmarshal existing config: parse error"));
}

TEST(ReadExistingConfig, MissingOrEmptyVariantReadsAsRawDisk) {
  TempDir tmp;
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
  PrepareResult r;
  auto written = writeConfig(r);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "app path is required");
}

}  // namespace
}  // namespace pelira
