#include "log/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/chrono.h>

#include "support/std_regex_matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using pelira::testing::MatchesStdRegex;
using pelira::testing::readFile;
using pelira::testing::TempDir;
using pelira::testing::writeFile;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Keeps every write as one entry; no lock of its own, so the thread sanitizer sees
// it if the logger ever calls it from two threads at once.
class RecordingSink : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (failWith) return fail(*failWith);
    return bytes.size();
  }
  std::vector<std::string> writes;
  std::optional<std::string> failWith;
};

// The message part of a formatted line ("<time>|<level>|<message>\r\n").
std::string messageOf(const std::string& line) {
  const auto second = line.find('|', line.find('|') + 1);
  return line.substr(second + 1, line.size() - second - 3);
}

TEST(Logger, LinesCarryLocalTimePaddedLevelAndCrLf) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("debug", {}, 0, 0, sink);
  logger->debugf("d {}", 1);
  logger->infof("[step:prepare] prepare step started");
  logger->warnf("w");
  logger->errorf("e");

  ASSERT_EQ(sink->writes.size(), 4u);
  const std::string stamp = R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})";
  EXPECT_THAT(sink->writes[0], MatchesStdRegex(stamp + R"(\|debug\|d 1)" + "\r\n"));
  EXPECT_THAT(
      sink->writes[1],
      MatchesStdRegex(stamp + R"(\|info \|\[step:prepare\] prepare step started)" + "\r\n"));
  EXPECT_THAT(sink->writes[2], MatchesStdRegex(stamp + R"(\|warn \|w)" + "\r\n"));
  EXPECT_THAT(sink->writes[3], MatchesStdRegex(stamp + R"(\|error\|e)" + "\r\n"));
}

TEST(Logger, LevelNameDecidesWhatIsWritten) {
  struct Case {
    const char* level;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"debug", {"d", "i", "w", "e"}},
      {"info", {"i", "w", "e"}},
      {"warn", {"w", "e"}},
      {"error", {"e"}},
      {"silent", {}},
      {"Info", {"d", "i", "w", "e"}},  // names are exact; unknown means debug
      {"", {"d", "i", "w", "e"}},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = Logger::create(c.level, {}, 0, 0, sink);
    logger->debug("d");
    logger->infof("i");
    logger->warn("w");
    logger->errorf("e");
    std::vector<std::string> got;
    for (const auto& line : sink->writes) got.push_back(messageOf(line));
    EXPECT_EQ(got, c.want) << "level " << c.level;
  }
}

TEST(Logger, OperandsGetABlankOnlyBetweenTwoNonTexts) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("debug", {}, 0, 0, sink);
  logger->info("done", 3);
  logger->info("text", 1, 2);
  logger->info(1, "a", 2.5, std::string("b"));
  logger->warn(1, 2, 3);
  std::vector<std::string> got;
  for (const auto& line : sink->writes) got.push_back(messageOf(line));
  EXPECT_THAT(got, ElementsAre("done3", "text1 2", "1a2.5b", "1 2 3"));
}

TEST(Logger, WritePassesBytesThroughUnchanged) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("error", {}, 0, 0, sink);
  auto n = logger->write("partial output without line end");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 31u);
  EXPECT_THAT(sink->writes, ElementsAre("partial output without line end"));

  // The writer's error comes back from write, but logging ignores it.
  sink->failWith = "sink broken";
  EXPECT_EQ(logger->write("x").error().message(), "sink broken");
  logger->errorf("still logging");
  EXPECT_EQ(sink->writes.size(), 3u);
}

TEST(Logger, AnAddressIsLoggedWithoutItsLogin) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("debug", {}, 0, 0, sink);
  logger->infof("downloading installer from {}", "http://op:s3cret@mirror.example/vbox.exe");
  logger->error("download failed: ", "https://tok@img.example:8443/parts/zrvm1.ova.1");
  ASSERT_EQ(sink->writes.size(), 2u);
  EXPECT_EQ(messageOf(sink->writes[0]),
            "downloading installer from http://mirror.example/vbox.exe");
  EXPECT_EQ(messageOf(sink->writes[1]),
            "download failed: https://img.example:8443/parts/zrvm1.ova.1");
}

TEST(Logger, WriterTakesEverythingAndTheFileStaysEmpty) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("info", path, 0, 0, sink);
  logger->infof("one");
  ASSERT_TRUE(logger->write("raw").has_value());
  EXPECT_EQ(sink->writes.size(), 2u);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(Logger, FileIsAppendedAndWriteGoesToIt) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  writeFile(path, "earlier\n");
  auto logger = Logger::create("info", path);
  logger->infof("line {}", 1);
  ASSERT_TRUE(logger->write("raw bytes").has_value());
  const std::string content = readFile(path);
  EXPECT_THAT(content, MatchesStdRegex("earlier\n.*\\|info \\|line 1\r\nraw bytes"));
}

TEST(Logger, OpenFailureIsReportedWhateverTheLevelAndLoggingGoesOn) {
  TempDir dir;
  const std::string path = dir.file("missing/app.log");
  auto sink = std::make_shared<RecordingSink>();
  auto logger = Logger::create("silent", path, 0, 0, sink);
  ASSERT_EQ(sink->writes.size(), 1u);
  EXPECT_EQ(messageOf(sink->writes[0]),
            "open log file " + path + " failed: open " + path + ": no such file or directory");
  EXPECT_THAT(sink->writes[0], HasSubstr("|error|"));

  ::testing::internal::CaptureStdout();
  auto toStdout = Logger::create("info", path);
  toStdout->infof("after");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      out, MatchesStdRegex(".*\\|error\\|open log file .* failed: .*\r\n.*\\|info \\|after\r\n"));
}

TEST(Logger, CloseKeepsTheFileCurrentAndTheNextLineReopensIt) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto logger = Logger::create("info", path);
  logger->infof("before");
  ASSERT_TRUE(logger->close().has_value());

  auto raw = logger->write("lost");
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().message(), "write " + path + ": file already closed");
  EXPECT_EQ(logger->close().error().message(), "close " + path + ": file already closed");

  logger->infof("after");
  ASSERT_TRUE(logger->write("raw").has_value());
  const std::string content = readFile(path);
  EXPECT_THAT(content, MatchesStdRegex(".*\\|info \\|before\r\n.*\\|info \\|after\r\nraw"));
  EXPECT_THAT(content, ::testing::Not(HasSubstr("lost")));
}

TEST(Logger, CloseWithoutFileIsFine) {
  auto logger = Logger::create("info", {}, 0, 0, std::make_shared<RecordingSink>());
  EXPECT_TRUE(logger->close().has_value());
}

class LoggerRotation : public ::testing::Test {
 protected:
  // 99 lines of about 11 KB: the file passes 1 MiB before the 100th line.
  void fillPastOneMiB(Logger& logger) {
    const std::string big(11'000, 'x');
    for (int i = 1; i <= 99; ++i) logger.infof("{} {}", i, big);
  }
  std::vector<std::string> messages(const std::string& file) {
    std::vector<std::string> out;
    const std::string content = readFile(file);
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find("\r\n", start);
      out.push_back(messageOf(content.substr(start, end + 2 - start)).substr(0, 8));
      start = end + 2;
    }
    return out;
  }
  TempDir dir;
  std::string path = dir.file("app.log");
};

TEST_F(LoggerRotation, HundredthLineRotatesBackupsBeforeItIsWritten) {
  writeFile(path + ".1", "old one");
  writeFile(path + ".2", "old two");
  auto logger = Logger::create("info", path, 1, 2);
  fillPastOneMiB(*logger);
  EXPECT_GT(fs::file_size(path), 1u << 20);  // over the limit, but not the 100th line yet
  EXPECT_EQ(readFile(path + ".1"), "old one");

  logger->infof("hundredth");
  EXPECT_THAT(messages(path), ElementsAre("hundredt"));
  EXPECT_EQ(messages(path + ".1").size(), 99u);
  EXPECT_EQ(readFile(path + ".2"), "old one");
  EXPECT_FALSE(fs::exists(path + ".3"));
}

TEST_F(LoggerRotation, RawWritesAreNotCounted) {
  auto logger = Logger::create("info", path, 1, 1);
  fillPastOneMiB(*logger);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(logger->write("raw\r\n").has_value());
  EXPECT_FALSE(fs::exists(path + ".1"));
  logger->infof("hundredth");
  EXPECT_TRUE(fs::exists(path + ".1"));
}

TEST_F(LoggerRotation, CountZeroKeepsNoBackup) {
  auto logger = Logger::create("info", path, 1, 0);
  fillPastOneMiB(*logger);
  logger->infof("hundredth");
  EXPECT_THAT(messages(path), ElementsAre("hundredt"));
  EXPECT_FALSE(fs::exists(path + ".1"));
}

TEST_F(LoggerRotation, SmallFileIsNotRotated) {
  auto logger = Logger::create("info", path, 1, 2);
  for (int i = 0; i < 250; ++i) logger->infof("short");
  EXPECT_EQ(messages(path).size(), 250u);
  EXPECT_FALSE(fs::exists(path + ".1"));
}

TEST_F(LoggerRotation, FailedBackupIsReportedAndTheFileKeepsGrowing) {
  // A non-empty directory in the place of the backup can be neither removed nor
  // replaced by the live file.
  writeFile(path + ".1/keep", "x");
  auto logger = Logger::create("info", path, 1, 1);
  fillPastOneMiB(*logger);
  ::testing::internal::CaptureStderr();
  logger->infof("hundredth");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The path is text, not a pattern: on Windows it is full of backslashes.
  EXPECT_THAT(err, AllOf(StartsWith("backup log file " + path + " failed: "), EndsWith("\n")));
  EXPECT_EQ(messages(path).size(), 100u);
}

}  // namespace
}  // namespace pelira
