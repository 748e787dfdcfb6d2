#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stand_in_vboxmanage.hpp"
#include "support/captured_log.hpp"
#include "support/fake_process_runner.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {
namespace {

using testing::CapturedLog;
using testing::FakeProcessRunner;
using testing::RealToolTest;

// How each output mode and extra maps onto the runner's streams.
TEST(VBoxManageRun, OutputModesRouteStreams) {
  CapturedLog log;
  Logger* runLog = log.logger.get();
  using T = OutputTarget;
  struct Case {
    const char* name;
    Output output;
    bool merged;
    T out;
    T err;  // ignored when merged
    // Says whether the stream's sink must be this very logger. False is asserted too: the "own"
    // rows have the target Sink, yet their sink must not be the run log.
    bool outToLog;
    bool errToLog;
  };
  // Example: "all, also to the log" merges standard error into standard output, so the one stream
  // is both captured and copied to the run log, and the err columns are only fillers.
  const Case cases[] = {
      {"log", Output::toLog(runLog), false, T::Sink, T::Sink, true, true},
      {"log, stderr captured", Output::toLog(runLog).withStderrCaptured(), false, T::Sink,
       T::SinkAndCapture, true, true},
      {"all", Output::all(), true, T::Capture, T::Discard, false, false},
      {"all, also to the log", Output::all().alsoToLog(runLog), true, T::SinkAndCapture, T::Discard,
       true, false},
      {"out", Output::out(), false, T::Capture, T::Discard, false, false},
      {"out, stderr to the log", Output::out().withStderrToLog(runLog), false, T::Capture, T::Sink,
       false, true},
      {"out, stderr to the log and captured",
       Output::out().withStderrToLog(runLog).withStderrCaptured(), false, T::Capture,
       T::SinkAndCapture, false, true},
      {"own", Output::own(), false, T::Sink, T::Sink, false, false},
      {"own, stderr captured", Output::own().withStderrCaptured(), false, T::Sink,
       T::SinkAndCapture, false, false},
      {"none", Output::none(), false, T::Discard, T::Discard, false, false},
      {"none, stderr captured", Output::none().withStderrCaptured(), false, T::Discard, T::Capture,
       false, false},
      {"log without a logger drops", Output::toLog(nullptr), false, T::Discard, T::Discard, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessRunner runner;
    // A fresh runner per row with one queued call, so the size check below proves that run starts
    // exactly one process.
    runner.expect({"list", "vms"});
    VBoxManage(runner, "/usr/bin/VBoxManage").run({"list", "vms"}, c.output);
    ASSERT_EQ(runner.calls().size(), 1u);
    const ProcessRequest request = runner.calls()[0];
    EXPECT_EQ(request.program, "/usr/bin/VBoxManage");
    EXPECT_TRUE(request.hideWindow);
    // Its text in the ANSI code page made UTF-8, its messages untranslated.
    EXPECT_EQ(request.encoding, OutputEncoding::AnsiCodePage);
    EXPECT_EQ(request.extraEnv, std::vector<std::string>{"LC_ALL=C.UTF-8"});
    EXPECT_EQ(request.mergeErrIntoOut, c.merged);
    EXPECT_EQ(request.out.target, c.out);
    // With merged streams standard error follows the out route, so its own target and sink carry
    // no meaning and are not compared.
    if (!c.merged) {
      EXPECT_EQ(request.err.target, c.err);
    }
    EXPECT_EQ(request.out.sink == runLog, c.outToLog);
    if (!c.merged) {
      EXPECT_EQ(request.err.sink == runLog, c.errToLog);
    }
  }
}

TEST(VBoxManageRun, FailureTextIsCapturedTextLineFeedAndMessage) {
  FakeProcessRunner runner;
  // Two answers for the same command line, used in the order they were queued: the first run exits
  // with 1, the second with 0.
  runner.expect({"modifyvm", "zrvm1"}, 1, "out\n", "err\n");
  runner.expect({"modifyvm", "zrvm1"}, 0, "out\n", "err\n");
  VBoxManage tool(runner, "VBoxManage");
  auto failed = tool.run({"modifyvm", "zrvm1"}, Output::out().withStderrCaptured());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 1");
  // The parts are joined as "out\n", "err\n", a line feed and the message. The blank line appears
  // because the captured text already ends in a line feed.
  EXPECT_EQ(failed.failureText(), "out\nerr\n\nexit status 1");
  auto passed = tool.run({"modifyvm", "zrvm1"}, Output::out().withStderrCaptured());
  EXPECT_TRUE(passed.ok());
  // Success gives an empty failure text even though both streams were captured.
  EXPECT_EQ(passed.failureText(), "");
}

TEST(VBoxManageRun, ToolThatCannotStartFailsWithTheRunnerError) {
  FakeProcessRunner runner;
  testing::ScriptedCall call;
  call.expectArgs = {"list", "vms"};
  call.failToStart = true;
  runner.expect(call);
  auto r = VBoxManage(runner, "/nope/VBoxManage").run({"list", "vms"}, Output::all());
  ASSERT_FALSE(r.ok());
  // The message carries the program path that was given to VBoxManage, and run hands the runner's
  // error on unchanged.
  EXPECT_EQ(r.error().message(), "fork/exec /nope/VBoxManage: no such file or directory");
}

TEST_F(RealToolTest, AllKeepsTheOrderOfBothStreams) {
  auto r = run("0", Output::all());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The lines can only be compared in this order because both streams share one destination; r.err
  // stays empty since nothing arrives separately.
  EXPECT_EQ(r.text, "[0]\no1\ne1\no2\ne2\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(RealToolTest, AllAlsoToLogCopiesTheSameBytes) {
  auto r = run("0", Output::all().alsoToLog(log.logger.get()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "[0]\no1\ne1\no2\ne2\n");
  EXPECT_EQ(log.text(), r.text);
}

TEST_F(RealToolTest, LogWritesBothStreamsRawIntoTheRunLog) {
  auto r = run("0", Output::toLog(log.logger.get()).withStderrCaptured());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.err, "e1\ne2\n");
  auto text = log.text();
  // Each line is looked up on its own, because two separate streams have no fixed order between
  // them in the log.
  for (const char* line : {"[0]\n", "o1\n", "o2\n", "e1\n", "e2\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  // The expected text is 16 bytes: 4 for "[0]" with its line feed and 3 for each of the four
  // others. An equal size means no prefix, time stamp or extra line came in.
  EXPECT_EQ(text.size(), std::string("[0]\no1\ne1\no2\ne2\n").size()) << "no formatting added";
}

TEST_F(RealToolTest, OutCapturesStandardOutputOnly) {
  auto r = run("0", Output::out());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "[0]\no1\no2\n");
  EXPECT_EQ(r.err, "");

  // The log must hold only the standard error lines here, while standard output goes to r.text
  // alone.
  auto withErr = run("0", Output::out().withStderrToLog(log.logger.get()).withStderrCaptured());
  EXPECT_EQ(withErr.text, "[0]\no1\no2\n");
  EXPECT_EQ(withErr.err, "e1\ne2\n");
  EXPECT_EQ(log.text(), "e1\ne2\n");
}

TEST_F(RealToolTest, OwnPassesBothStreamsToThisProgram) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto r = run("0", Output::own().withStderrCaptured());
  // Both captures end before the first ASSERT: an early return would otherwise leave this
  // program's streams redirected for the tests that follow.
  auto ownOut = ::testing::internal::GetCapturedStdout();
  auto ownErr = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ownOut, "[0]\no1\no2\n");
  EXPECT_EQ(ownErr, "e1\ne2\n");
  EXPECT_EQ(r.text, "");
  // Capturing standard error adds a copy and takes nothing away: the same two lines also reached
  // this program's own stream.
  EXPECT_EQ(r.err, "e1\ne2\n");
}

TEST_F(RealToolTest, NoneDropsEverything) {
  ::testing::internal::CaptureStdout();
  auto r = run("0", Output::none());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(RealToolTest, NonZeroExitFailsWithItsStatusAndKeepsTheText) {
  auto r = run("3", Output::all());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "exit status 3");
  EXPECT_EQ(r.failureText(), "[3]\no1\ne1\no2\ne2\n\nexit status 3");
}

TEST_F(RealToolTest, ArgumentsArePassedWhole) {
  // The first argument is the exit status; the rest hold spaces, quotes, an empty string and shell
  // characters, which would be split, lost or expanded if the command line went through a shell or
  // a plain join.
  auto r = tool.run(
      {"0", "--bridgeadapter1=Intel(R) Ethernet #2", "a \"quoted\" 'word'", "", "$HOME;ls"},
      Output::out());
  ASSERT_TRUE(r.ok());
  // Only the first line is compared, since the o and e lines follow it. The empty argument must
  // still show up as "[]".
  EXPECT_EQ(r.text.substr(0, r.text.find('\n')),
            "[0][--bridgeadapter1=Intel(R) Ethernet #2][a \"quoted\" 'word'][][$HOME;ls]");
}

TEST_F(RealToolTest, MissingToolFails) {
  VBoxManage missing(*runner, dir.file("absent/VBoxManage"));
  auto r = missing.run({"list", "vms"}, Output::all());
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace pelira
