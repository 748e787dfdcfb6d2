/*
 * Runs real child programs through the runner from makeHostProcessRunner and checks what comes
 * back: captured text, bytes given to sinks, exit codes, signals and error messages. The tests
 * fill in a ProcessRequest, often through shell() or floodRequest(), pass it to run() and assert
 * that there is an outcome before reading its fields. Later tests ask the system itself, through
 * /proc and named pipes, which descriptors a child holds and whether an ended child has been
 * waited for.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::StringSink;
using testing::TempDir;

// 50 * 1024 * 1024 is 52428800, the count written out in the script of floodRequest(), so the two
// have to change together.
constexpr std::size_t kFlood = 50 * 1024 * 1024;

// Writes kFlood 'o' bytes to standard output and, at the same time, kFlood 'e' bytes to
// standard error, so a runner that reads one pipe before the other blocks forever.
ProcessRequest floodRequest() {
  ProcessRequest request;
  request.program = "sh";
  // The first pipeline runs in the background so that both streams fill at once, and `wait` keeps
  // the shell from ending before it. tr receives '\0' and turns the zero bytes into letters.
  request.args = {"-c",
                  "head -c 52428800 /dev/zero | tr '\\0' o & "
                  "head -c 52428800 /dev/zero | tr '\\0' e >&2; wait"};
  return request;
}

// The script is one argument of `sh -c`, so the shell parses it and the runner does not. Both
// streams are captured unless a test replaces a target afterwards.
ProcessRequest shell(std::string script) {
  ProcessRequest request;
  request.program = "sh";
  request.args = {"-c", std::move(script)};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  return request;
}

class FailingSink final : public ByteSink {
 public:
  // Fails from the first call on, so `calls` tells whether the runner came back after an error.
  Result<std::size_t> write(std::string_view) override {
    ++calls;
    return fail("disk full");
  }
  // Atomic, so the count holds whichever thread calls write().
  std::atomic<int> calls{0};
};

// Whether `text` is exactly `size` copies of `c` (without printing 50 MB on failure).
bool isRun(const std::string& text, std::size_t size, char c) {
  // With a size of 0 only an empty text passes.
  return text.size() == size && text.find_first_not_of(c) == std::string::npos;
}

struct ModeCase {
  const char* name;
  OutputTarget target;
};
// GoogleTest finds this by argument-dependent lookup and shows the case by name instead of dumping
// the bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class FloodTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FloodTest, DeliversBothStreamsWholeWithoutBlocking) {
  auto runner = makeHostProcessRunner();
  OutputTarget target = GetParam().target;
  StringSink outSink;
  StringSink errSink(4096);  // short writes must be retried, not lose bytes
  ProcessRequest request = floodRequest();
  // The sinks are handed over in all four modes, so Discard and Capture also prove that a sink
  // which was not asked for stays empty.
  request.out = {target, &outSink};
  request.err = {target, &errSink};

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_TRUE(outcome->status().has_value());
  // The target decides which of the four texts must be full. For Sink, `sinks` is true and
  // `capture` false: both sinks must hold 52428800 letters, and outcome->out and outcome->err must
  // be empty.
  bool sinks = target == OutputTarget::Sink || target == OutputTarget::SinkAndCapture;
  bool capture = target == OutputTarget::Capture || target == OutputTarget::SinkAndCapture;
  EXPECT_TRUE(isRun(outcome->out, capture ? kFlood : 0, 'o')) << outcome->out.size();
  EXPECT_TRUE(isRun(outcome->err, capture ? kFlood : 0, 'e')) << outcome->err.size();
  EXPECT_TRUE(isRun(outSink.text(), sinks ? kFlood : 0, 'o')) << outSink.text().size();
  EXPECT_TRUE(isRun(errSink.text(), sinks ? kFlood : 0, 'e')) << errSink.text().size();
}

// The lambda makes the case name the end of the test name, as in
// Modes/FloodTest.DeliversBothStreamsWholeWithoutBlocking/Sink. GoogleTest therefore needs the
// names to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Modes, FloodTest,
                         ::testing::Values(ModeCase{"Discard", OutputTarget::Discard},
                                           ModeCase{"Sink", OutputTarget::Sink},
                                           ModeCase{"Capture", OutputTarget::Capture},
                                           ModeCase{"SinkAndCapture",
                                                    OutputTarget::SinkAndCapture}),
                         [](const auto& info) { return info.param.name; });

TEST(ProcessRunnerPosix, MergedStreamsKeepTheOrderOfWriting) {
  auto runner = makeHostProcessRunner();
  StringSink sink;
  // The loop switches streams after each line. Two pipes read separately could not tell which line
  // came first, so the exact text expected below needs both streams to share one channel.
  ProcessRequest request = shell("for i in 1 2 3; do echo out$i; echo err$i >&2; done");
  request.out = {OutputTarget::SinkAndCapture, &sink};
  request.mergeErrIntoOut = true;

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  const char* expected = "out1\nerr1\nout2\nerr2\nout3\nerr3\n";
  EXPECT_EQ(outcome->out, expected);
  EXPECT_EQ(sink.text(), expected);
  EXPECT_EQ(outcome->err, "");
}

TEST(ProcessRunnerPosix, MergedFloodDoesNotBlock) {
  auto runner = makeHostProcessRunner();
  ProcessRequest request = floodRequest();
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;  // ignored when merged
  request.mergeErrIntoOut = true;

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out.size(), 2 * kFlood);
  // The two writers may interleave in any way, so only totals are checked: 2 * kFlood bytes,
  // kFlood of them 'e' and nothing but 'o' and 'e', which leaves kFlood for 'o'.
  std::size_t es = 0;
  for (char c : outcome->out) es += c == 'e';
  EXPECT_EQ(es, kFlood);
  EXPECT_EQ(outcome->out.find_first_not_of("oe"), std::string::npos);
  EXPECT_TRUE(outcome->err.empty());
}

TEST(ProcessRunnerPosix, FailingSinkIsDroppedAndTheChildStillDrained) {
  auto runner = makeHostProcessRunner();
  FailingSink sink;
  // 1048576 bytes are more than a Linux pipe holds by default (65536), so the child can write them
  // all and end with 0 only if the pipe is still read after the sink has failed.
  ProcessRequest request = shell("head -c 1048576 /dev/zero | tr '\\0' o");
  request.out = {OutputTarget::SinkAndCapture, &sink};

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->exitCode, 0);
  EXPECT_TRUE(isRun(outcome->out, 1048576, 'o')) << outcome->out.size();
  // One call means that the sink was not tried again after its first error, while the capture
  // above still got every byte.
  EXPECT_EQ(sink.calls, 1);
}

// Points this process's standard output and error at files for the life of the object.
class RedirectOwnStreams {
 public:
  RedirectOwnStreams(const std::string& outPath, const std::string& errPath) {
    // Text still buffered in stdio would otherwise come out in the files instead of the real
    // streams.
    std::fflush(stdout);
    std::fflush(stderr);
    // The duplicates keep the real streams open under other numbers until the destructor puts them
    // back.
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    // Close-on-exec belongs to the descriptor and dup2 does not copy it: the new 1 and 2 pass to a
    // child, while the numbers opened here do not.
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
  }
  // dup2 closes the file behind 1 or 2 as it puts the saved stream back, so the files need no
  // closing of their own.
  ~RedirectOwnStreams() {
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
  }

 private:
  int savedOut_;
  int savedErr_;
};

TEST(ProcessRunnerPosix, InheritWritesToThisProgramsStreams) {
  auto runner = makeHostProcessRunner();
  TempDir dir;
  ProcessRequest request = shell("printf to-out; printf to-err >&2");
  request.out.target = OutputTarget::Inherit;
  request.err.target = OutputTarget::Inherit;

  // Declared outside the block so that it outlives the redirection; the placeholder error is
  // overwritten by the run. The checks come after the block, where failure messages reach the real
  // streams again.
  Result<ProcessOutcome> outcome = fail("not run");
  {
    RedirectOwnStreams redirect(dir.file("out"), dir.file("err"));
    outcome = runner->run(request);
  }

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(testing::readFile(dir.file("out")), "to-out");
  EXPECT_EQ(testing::readFile(dir.file("err")), "to-err");
  EXPECT_EQ(outcome->out, "");
  EXPECT_EQ(outcome->err, "");
}

TEST(ProcessRunnerPosix, ArgumentsArePassedWholeWithoutAShell) {
  auto runner = makeHostProcessRunner();
  ProcessRequest request;
  request.program = "printf";  // found through PATH
  // printf repeats its format for each further argument, so each one shows in its own brackets and
  // the empty one as []. A shell in between would have expanded * and $HOME and split x;y.
  request.args = {"[%s]", "a b", "", "*", "$HOME", "it's", "x;y", "\"q\""};
  request.out.target = OutputTarget::Capture;

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "[a b][][*][$HOME][it's][x;y][\"q\"]");
}

TEST(ProcessRunnerPosix, ExtraEnvironmentIsAddedAndOverrides) {
  auto runner = makeHostProcessRunner();
  ProcessRequest request =
      shell("printf '%s|%s|%s' \"$PELIRA_TEST_VAR\" \"$HOME\" \"${PATH:+set}\"");
  // Only the first '=' separates name from value, so the variable holds "a b=c". HOME replaces an
  // inherited value, and ${PATH:+set} prints "set" only if PATH is still there and not empty.
  request.extraEnv = {"PELIRA_TEST_VAR=a b=c", "HOME=/elsewhere"};

  auto outcome = runner->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "a b=c|/elsewhere|set");
}

TEST(ProcessRunnerPosix, StandardInputIsEmpty) {
  auto runner = makeHostProcessRunner();
  // wc reads up to the end of its input, so a count of 0 means that the end came at once.
  auto outcome = runner->run(shell("wc -c"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "0\n");
}

TEST(ProcessRunnerPosix, EndOfTheChildIsReported) {
  struct Case {
    const char* script;
    int exitCode;
    int signal;
    const char* status;  // "" for success
  };
  // A child that fails is still a successful run(): the failure shows in status(). A child ended
  // by a signal has the exit code -1 and the signal number, here 15 for SIGTERM, which the shell
  // sends to itself.
  const Case cases[] = {
      {"exit 0", 0, 0, ""},
      {"echo partial; exit 3", 3, 0, "exit status 3"},
      {"kill -TERM $$", -1, 15, "signal: 15"},
  };
  auto runner = makeHostProcessRunner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto outcome = runner->run(shell(c.script));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->exitCode, c.exitCode);
    EXPECT_EQ(outcome->signal, c.signal);
    auto status = outcome->status();
    EXPECT_EQ(status ? "" : status.error().message(), c.status);
  }
}

TEST(ProcessRunnerPosix, ProgramsThatCannotStartAreErrors) {
  TempDir dir;
  testing::writeFile(dir.path() / "plain.txt", "not a program");
  struct Case {
    std::string program;
    std::string message;
  };
  // A name without a slash, the empty one included, fails in the PATH search and gives the "exec:"
  // form. A name with a slash is started as given and gives "fork/exec" with the system's reason.
  const Case cases[] = {
      {"pelira-no-such-program",
       "exec: \"pelira-no-such-program\": executable file not found in $PATH"},
      {"/nonexistent/pelira-prog", "fork/exec /nonexistent/pelira-prog: no such file or directory"},
      {dir.file("plain.txt"), "fork/exec " + dir.file("plain.txt") + ": permission denied"},
      {"", "exec: \"\": executable file not found in $PATH"},
  };
  auto runner = makeHostProcessRunner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessRequest request;
    request.program = c.program;
    request.out.target = OutputTarget::Capture;
    auto outcome = runner->run(request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), c.message);

    // Although it does not wait for the program, launchDetached has to report a failed start
    // itself, in the same words as run().
    auto launched = runner->launchDetached(c.program, {});
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().message(), c.message);
  }
}

TEST(ProcessRunnerPosix, ChildGetsOnlyItsStandardDescriptors) {
  // A descriptor opened without close-on-exec, as careless code elsewhere might.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  auto runner = makeHostProcessRunner();
  ProcessRequest request;
  request.program = "ls";
  // /proc/self is whichever process reads it, so ls lists its own descriptors, and neither end of
  // the pipe may be among them.
  request.args = {"/proc/self/fd"};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;

  auto outcome = runner->run(request);
  ::close(leaky[0]);
  ::close(leaky[1]);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // 3 is the directory that ls itself opened to list.
  EXPECT_EQ(outcome->out, "0\n1\n2\n3\n");
}

// Pids of this process's children, running or ended but never waited for.
std::vector<int> childProcesses() {
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries without a readable stat line, such as a process that has gone since readdir, are
    // skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."; comm may hold blanks, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // The state is read only to get past it. For "12 (a b) Z 7 ..." the text after the bracket is
    // " Z 7 ...", which gives the parent 7; a zombie keeps its entry and so is counted.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
      children.push_back(std::atoi(e->d_name));
    }
  }
  ::closedir(proc);
  return children;
}

TEST(ProcessRunnerPosix, LaunchDetachedReturnsWhileTheProgramRunsAndLeavesNoZombie) {
  TempDir dir;
  std::string in = dir.file("in");
  std::string out = dir.file("out");
  // Opening a named pipe waits for the other side, which lets the test and the program keep step
  // without sleeping.
  ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  auto runner = makeHostProcessRunner();

  // The program blocks until this test writes to `in`, so a runner that waited for it
  // would never return.
  auto launched = std::async(std::launch::async, [&] {
    // The "sh" after the script becomes $0, so the paths arrive as $1 and $2 and need no quoting
    // inside the script.
    return runner->launchDetached(
        "sh", {"-c", "read line < \"$1\"; printf '%s' \"$line\" > \"$2\"", "sh", in, out});
  });
  bool returned = launched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // EXPECT and not ASSERT: returning here would block in the destructor of the future, as nobody
  // would have released the program yet.
  EXPECT_TRUE(returned) << "launchDetached waited for the program";

  {
    // The open waits until the program has opened `in` for reading.
    std::ofstream release(in);
    release << "hello\n";
  }
  if (returned) {
    auto status = launched.get();
    EXPECT_TRUE(status.has_value()) << status.error().message();
  }
  EXPECT_EQ(testing::readFile(out), "hello");  // blocks until the program has written

  // The program is ending now; unless something waits for it, it stays a zombie child.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The program is waited for at some moment after it ends, so this polls instead of looking once.
  while (!childProcesses().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The list covers the whole test process, so a child left unwaited by an earlier test would show
  // here too.
  EXPECT_THAT(childProcesses(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace pelira
