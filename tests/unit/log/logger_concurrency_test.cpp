#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using pelira::testing::readFile;
using pelira::testing::splitCrlfLines;
using pelira::testing::TempDir;

constexpr int kThreads = 8;

TEST(LoggerConcurrency, LinesAndRawWritesFromManyThreadsStayWholeAcrossRotation) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto logger = Logger::create("debug", path, 1, 3);
  constexpr int kLines = 300;
  constexpr int kRaw = 200;
  const std::string pad(480, 'p');

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          logger->infof("t{} n{} {}", t, i, pad);
        } else {
          logger->warn("t", t, " n", i, " ", pad);
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRaw; ++i) (void)logger->write(fmt::format("raw r{} n{}\r\n", t, i));
    });
  }
  for (auto& th : threads) th.join();

  // Everything is either in the live file or in a backup; the total passes 1 MiB
  // once, so there is exactly one backup.
  ASSERT_TRUE(fs::exists(path + ".1"));
  EXPECT_FALSE(fs::exists(path + ".2"));
  const std::regex formatted(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\|(info |warn )\|t(\d+) n(\d+) p{480})");
  const std::regex raw(R"(raw r(\d) n(\d+))");
  std::map<std::string, int> seen;
  for (const std::string& file : {path + ".1", path}) {
    // A torn or interleaved line shows up as a record that matches neither pattern.
    for (const auto& record : splitCrlfLines(readFile(file))) {
      std::smatch m;
      if (std::regex_match(record, m, formatted)) {
        ++seen[fmt::format("t{} n{}", m[2].str(), m[3].str())];
      } else if (std::regex_match(record, m, raw)) {
        ++seen[record];
      } else {
        ADD_FAILURE() << "torn record: " << record.substr(0, 120);
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines + 2 * kRaw));
  for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
}

// No lock of its own: only the logger's serialisation keeps this safe.
class UnlockedSink : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> writes;
};

TEST(LoggerConcurrency, WriterIsCalledOneLineAtATime) {
  auto sink = std::make_shared<UnlockedSink>();
  auto logger = Logger::create("info", {}, 0, 0, sink);
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        logger->infof("t{} n{}", t, i);
        logger->debugf("dropped before the lock");
      }
    });
  }
  for (auto& th : threads) th.join();

  ASSERT_EQ(sink->writes.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex line(R"(.{23}\|info \|t\d+ n\d+\r\n)");
  for (const auto& w : sink->writes) EXPECT_TRUE(std::regex_match(w, line)) << w;
}

}  // namespace
}  // namespace pelira
