// What only POSIX has: file modes, and a failing write made with a file-size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "prepare_fixture.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PrepareTest;
using testing::readFile;
using ::testing::StartsWith;
using testing::writeFile;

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

TEST_F(PrepareTest, RecordIsReadableByAllAndWritableByTheOwner) {
  ASSERT_TRUE(prepare(request()));
  EXPECT_EQ(fs::status(record()).permissions() & fs::perms::mask, fs::perms(0644));
}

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

}  // namespace
}  // namespace pelira
