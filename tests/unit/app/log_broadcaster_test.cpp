#include "app/log_broadcaster.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "log/logger.hpp"
#include "support/host_expectations.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using testing::FakeShellContext;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::shared_ptr<LogBroadcaster> make(std::shared_ptr<ShellContext> ctx, const std::string& path) {
  auto b = newLogBroadcaster(std::move(ctx), path);
  EXPECT_TRUE(b.has_value()) << b.error().message();
  return *b;
}

struct SplitCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> linesAfterWrites;
  std::vector<std::string> linesAfterClose;  // in addition
};

TEST(LogBroadcasterTest, SplitsLinesAcrossWritesAndTrimsCarriageReturns) {
  const SplitCase cases[] = {
      {"line across writes", {"ab", "c\r\nd", "\n"}, {"abc", "d"}, {}},
      {"carriage returns before the line feed", {"x\r\r\n"}, {"x"}, {}},
      {"carriage return inside a line kept", {"a\rb\n"}, {"a\rb"}, {}},
      {"empty lines", {"\n\n"}, {"", ""}, {}},
      {"several lines in one write", {"1\r\n2\r\n3"}, {"1", "2"}, {"3"}},
      {"no line feed until close", {"tail\r"}, {}, {"tail"}},
      {"nothing pending at close", {"done\n"}, {"done"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto shell = std::make_shared<FakeShellContext>();
    auto b = make(shell, tmp.file("install.log"));
    std::string all;
    for (const auto& w : c.writes) {
      auto n = b->write(w);
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(*n, w.size());
      all += w;
    }
    EXPECT_EQ(shell->logLines(), c.linesAfterWrites);
    ASSERT_TRUE(b->close().has_value());
    auto expected = c.linesAfterWrites;
    expected.insert(expected.end(), c.linesAfterClose.begin(), c.linesAfterClose.end());
    EXPECT_EQ(shell->logLines(), expected);
    EXPECT_EQ(readFile(tmp.file("install.log")), all) << "the file holds the bytes as written";
  }
}

TEST(LogBroadcasterTest, HistoryKeepsTheLast500LinesJoinedWithLineFeeds) {
  auto b = make(nullptr, "");
  EXPECT_EQ(b->history(), "");
  std::string expected;
  for (int i = 1; i <= 501; ++i) {
    ASSERT_TRUE(b->write("line " + std::to_string(i) + "\r\n").has_value());
    if (i >= 2) expected += (i == 2 ? "" : "\n") + ("line " + std::to_string(i));
  }
  EXPECT_EQ(b->history(), expected);
}

TEST(LogBroadcasterTest, ResetHistoryForgetsKeptAndPendingText) {
  auto shell = std::make_shared<FakeShellContext>();
  auto b = make(shell, "");
  ASSERT_TRUE(b->write("old\nunfinished").has_value());
  b->resetHistory();
  EXPECT_EQ(b->history(), "");
  ASSERT_TRUE(b->write("new\n").has_value());
  EXPECT_EQ(b->history(), "new");
  EXPECT_EQ(shell->logLines(), (std::vector<std::string>{"old", "new"}));
}

TEST(LogBroadcasterTest, WithoutContextLinesAreKeptAndWritten) {
  TempDir tmp;
  auto b = make(nullptr, tmp.file("install.log"));
  ASSERT_TRUE(b->write("a\r\nb\r\n").has_value());
  EXPECT_EQ(b->history(), "a\nb");
  EXPECT_EQ(readFile(tmp.file("install.log")), "a\r\nb\r\n");
}

TEST(LogBroadcasterTest, EmptyPathWritesNoFileButSendsEvents) {
  TempDir tmp;
  auto shell = std::make_shared<FakeShellContext>();
  auto b = make(shell, "");
  ASSERT_TRUE(b->write("only events\n").has_value());
  EXPECT_EQ(shell->logLines(), std::vector<std::string>{"only events"});
  EXPECT_TRUE(b->close().has_value());
}

TEST(LogBroadcasterTest, OpeningTruncatesAndCreatesTheDirectory) {
  TempDir tmp;
  const auto path = pathUtf8(tmp.path() / "a" / "b" / "install.log");
  writeFile(path, "previous run\r\n");
  auto b = make(nullptr, path);
  ASSERT_TRUE(b->write("this run\r\n").has_value());
  EXPECT_EQ(readFile(path), "this run\r\n");
}

TEST(LogBroadcasterTest, WritesAfterCloseStillReachThePageButNotTheFile) {
  TempDir tmp;
  auto shell = std::make_shared<FakeShellContext>();
  auto b = make(shell, tmp.file("install.log"));
  ASSERT_TRUE(b->write("before\n").has_value());
  ASSERT_TRUE(b->close().has_value());
  ASSERT_TRUE(b->write("after\n").has_value());
  EXPECT_EQ(readFile(tmp.file("install.log")), "before\n");
  EXPECT_EQ(shell->logLines(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(b->history(), "before\nafter");
  EXPECT_TRUE(b->close().has_value()) << "a second close has no file to close";
}

TEST(LogBroadcasterTest, OpenFailuresNameTheirStage) {
  TempDir tmp;
  writeFile(tmp.file("file"), "x");
  auto underFile = newLogBroadcaster(nullptr, tmp.file("file") + "/sub/install.log");
  ASSERT_FALSE(underFile.has_value());
  EXPECT_TRUE(underFile.error().message().starts_with("prepare log dir: "))
      << underFile.error().message();

  pelira::testing::utf8fs::create_directory(tmp.file("install.log"));
  auto isDirectory = newLogBroadcaster(nullptr, tmp.file("install.log"));
  ASSERT_FALSE(isDirectory.has_value());
  EXPECT_EQ(isDirectory.error().message(), "open log file: open " + tmp.file("install.log") + ": " +
                                               testing::kOpenDirectoryForWritingError);
}

TEST(LogBroadcasterTest, FailedFileWriteSendsNothingAndLaterWritesTryAgain) {
  // Every write to /dev/full fails with "no space left on device".
  auto shell = std::make_shared<FakeShellContext>();
  auto b = make(shell, "/dev/full");
  auto n = b->write("lost\n");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "write /dev/full: no space left on device");
  EXPECT_TRUE(shell->logLines().empty());
  EXPECT_EQ(b->history(), "");
  EXPECT_FALSE(b->write("again\n").has_value());
  EXPECT_TRUE(b->close().has_value());
  ASSERT_TRUE(b->write("after close\n").has_value());
  EXPECT_EQ(shell->logLines(), std::vector<std::string>{"after close"});
}

TEST(LogBroadcasterTest, ConcurrentWritersSeeOneOrderInFileEventsAndHistory) {
  TempDir tmp;
  auto shell = std::make_shared<FakeShellContext>();
  auto b = make(shell, tmp.file("install.log"));
  auto logger = Logger::create("info", {}, 0, 0, b);
  constexpr int kThreads = 4;
  constexpr int kLines = 150;  // more than the history keeps
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          logger->infof("thread {} line {}", t, i);
        } else {
          // Raw child output in two pieces, as a copier thread delivers it.
          (void)logger->write(fmt::format("raw {} ", t));
          (void)logger->write(fmt::format("{}\r\n", i));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(b->close().has_value());

  const auto fileLines = testing::splitCrlfLines(readFile(tmp.file("install.log")));
  const auto events = shell->logLines();
  EXPECT_EQ(events.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(events, fileLines);
  std::string lastKept;
  for (std::size_t i = events.size() - kLogHistoryLines; i < events.size(); ++i)
    lastKept += events[i] + (i + 1 < events.size() ? "\n" : "");
  EXPECT_EQ(b->history(), lastKept);
}

}  // namespace
}  // namespace pelira
