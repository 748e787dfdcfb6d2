/*
 * Uses this test executable as its own child program to check how arguments, output, environment,
 * exit codes and leftover processes pass through the runner. While statics are initialised, before
 * main, kPlayedChild looks at the child variable; if it is "1", playChild() acts the mode named by
 * the first argument and its result becomes the exit code. child() builds such a request with the
 * variable in its extra environment, and the test then compares the outcome with what that mode
 * writes. Tests on lookup and exit codes name other programs instead.
 */
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/host.hpp"
#include "platform/process_self.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/captured_log.hpp"
#include "support/own_process_windows.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

using testing::ownArguments;
using testing::writeTo;

using testing::StringSink;

// This test program is also the child program of these tests: started with the variable
// below set, it plays the part its first argument names and ends before any test runs.
constexpr char kChildVariable[] = "PELIRA_RUNNER_TEST_CHILD";
// 8388608 bytes for each stream; the flood child builds both texts in memory before it writes.
constexpr std::size_t kFlood = 8 * 1024 * 1024;

// The call returns 0 for a missing variable and for an empty one, so both read as "<unset>".
// Otherwise n is the length without the terminator; a value has to fit into 512 wide characters
// together with it.
std::string variable(const std::string& name) {
  wchar_t value[512];
  DWORD n = ::GetEnvironmentVariableW(toWide(name).c_str(), value, 512);
  return n == 0 ? "<unset>" : fromWide(std::wstring_view(value, n));
}

// The result becomes the exit code of the child: 0 when the part was played, 2 when the grandchild
// could not be started, 99 for an unknown or missing mode, and the given number for "exit".
int playChild(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "args") {
    // The brackets show where each argument begins and ends, so an empty one is still visible as
    // [].
    for (std::size_t i = 1; i < args.size(); ++i) writeTo(STD_OUTPUT_HANDLE, "[" + args[i] + "]");
  } else if (mode == "streams") {
    // Changes streams after each line, so a merged capture shows whether the order of writing was
    // kept.
    for (char i : {'1', '2', '3'}) {
      writeTo(STD_OUTPUT_HANDLE, std::string("out") + i + "\n");
      writeTo(STD_ERROR_HANDLE, std::string("err") + i + "\n");
    }
  } else if (mode == "env") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      writeTo(STD_OUTPUT_HANDLE, args[i] + "=" + variable(args[i]) + ";");
    }
  } else if (mode == "bytes") {
    // Writes what the hexadecimal argument spells, byte for byte (a program writing its
    // code page to a pipe).
    std::string bytes;
    // Two digits make one byte: "cafd" gives 0xCA at i = 0 and 0xFD at i = 2. Comparing i + 1 with
    // the size keeps an empty argument from entering the loop.
    for (std::size_t i = 0; i + 1 < args.at(1).size(); i += 2) {
      bytes += static_cast<char>(std::stoi(args.at(1).substr(i, 2), nullptr, 16));
    }
    writeTo(STD_OUTPUT_HANDLE, bytes);
  } else if (mode == "exit") {
    return std::stoi(args.at(1));
  } else if (mode == "flood") {
    const std::string out(kFlood, 'o');
    const std::string err(kFlood, 'e');
    // The second thread makes both streams fill at once, so neither can wait for the other to be
    // read to its end.
    std::thread other([&] { writeTo(STD_OUTPUT_HANDLE, out); });
    writeTo(STD_ERROR_HANDLE, err);
    other.join();
  } else if (mode == "grandchild") {
    // Starts a copy of itself that would run forever, tells its id and ends. The copy
    // gets none of the pipes, so only ending it can tell whether the run ends it. (Wine
    // hands its own output down regardless, so there a copy left running hangs the run.)
    std::wstring line = L"\"" + toWide(*currentExecutablePath()) + L"\" linger";
    // With handle inheritance on, CreateProcessW passes down every inheritable handle, so the
    // child's own streams, the runner's pipes among them, lose the flag first.
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      ::SetHandleInformation(::GetStdHandle(stream), HANDLE_FLAG_INHERIT, 0);
    }
    // The NUL handle has to be inheritable, because the copy receives it as all three of its
    // standard streams.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                               0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the modifiable buffer of `line`. TRUE
    // turns on the inheritance that the NUL handle needs.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
      return 2;
    }
    // The id is all this mode writes, and the test turns the whole output back into a number.
    // Closing the two handles afterwards does not end the copy.
    writeTo(STD_OUTPUT_HANDLE, std::to_string(process.dwProcessId));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else if (mode == "touch") {
    ::CloseHandle(::CreateFileW(toWide(args.at(1)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                0, nullptr));
  } else if (mode == "linger") {
    ::Sleep(INFINITE);
  } else {
    return 99;
  }
  return 0;
}

// The value itself is not read; its initialiser is what matters. In a normal test run it is false,
// and in a child ExitProcess does not return. The constants used on this path are constexpr, so
// they are ready however the other statics are ordered.
const bool kPlayedChild = [] {
  if (variable(kChildVariable) != "1") return false;
  ::ExitProcess(static_cast<UINT>(playChild(ownArguments())));
}();

// Tests that need more environment add to extraEnv with push_back: replacing the list would drop
// the variable, and the child would run the test suite instead of its part.
ProcessRequest child(std::vector<std::string> args) {
  ProcessRequest request;
  request.program = *currentExecutablePath();
  request.args = std::move(args);
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  request.extraEnv = {std::string(kChildVariable) + "=1"};
  return request;
}

// Sets nothing but the name, so the arguments, targets and environment keep the defaults of
// ProcessRequest.
ProcessRequest program(const std::string& name) {
  ProcessRequest request;
  request.program = name;
  return request;
}

bool isRun(const std::string& text, std::size_t size, char c) {
  return text.size() == size && text.find_first_not_of(c) == std::string::npos;
}

TEST(ProcessRunnerWindows, ArgumentsArriveWhole) {
  // Windows hands a program a single command line, so each argument must be quoted to survive its
  // parsing. `sp ace\` is the hard case: the blank calls for quotes, and the last backslash must
  // then be doubled or it would escape the closing quote.
  const std::vector<std::string> args = {"a b",    "",         R"("q")", R"(trail\)", R"(sp ace\)",
                                         "中文 ü", R"(x\\"y)", "*",      "%PATH%"};
  // The first argument names the mode; playChild() echoes those after it.
  std::vector<std::string> request = {"args"};
  request.insert(request.end(), args.begin(), args.end());

  auto outcome = makeHostProcessRunner()->run(child(request));

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(outcome->out, expected);
}

TEST(ProcessRunnerWindows, BothStreamsAreCapturedAndSunk) {
  StringSink outSink;
  StringSink errSink(3);  // short writes must be retried, not lose bytes
  ProcessRequest request = child({"streams"});
  request.out = {OutputTarget::SinkAndCapture, &outSink};
  // Standard error goes only to its sink, so outcome->err has to stay empty, while standard output
  // must arrive in both places.
  request.err = {OutputTarget::Sink, &errSink};

  auto outcome = makeHostProcessRunner()->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "out1\nout2\nout3\n");
  EXPECT_EQ(outSink.text(), "out1\nout2\nout3\n");
  EXPECT_EQ(outcome->err, "");
  EXPECT_EQ(errSink.text(), "err1\nerr2\nerr3\n");
}

// Lets arbitrary bytes travel as an ordinary argument to the "bytes" mode. Reading them as
// unsigned char keeps those from 0x80 up positive, so 0xCA becomes "ca".
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// VBoxManage on a Chinese Windows writes its text in code page 936 and its escaped
// machine-readable values in UTF-8; what reaches the caller, captured or sunk, is UTF-8.
TEST(ProcessRunnerWindows, OutputIsMadeUtf8OnTheWay) {
  // The first line is in the code page, the second is already UTF-8 and must come through
  // unchanged, and the third ends with 0xFF, a byte that UTF-8 never contains.
  const std::string written =
      "Location:       C:\\\xCA\xFD\xBE\xDD\\\xB1\xDF\xD4\xB5 \xBD\xDA\xB5\xE3\r\n"
      "CfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\n"
      "bad \xFF\r\n";
  StringSink sink;
  ProcessRequest request = child({"bytes", hex(written)});
  request.out = {OutputTarget::SinkAndCapture, &sink};
  request.encoding = OutputEncoding::AnsiCodePage;

  auto outcome = makeHostProcessRunner()->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // What takes the place of the 0xFF is left open: only the text before it and the validity of the
  // whole are checked.
  EXPECT_TRUE(outcome->out.starts_with(
      "Location:       C:\\数据\\边缘 节点\r\nCfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\nbad "))
      << outcome->out;
  EXPECT_TRUE(isValidUtf8(outcome->out));
  EXPECT_EQ(sink.text(), outcome->out);

  // The same bytes again with a fresh request, now to show that the conversion depends on the
  // encoding asked for.
  request = child({"bytes", hex(written)});
  request.encoding = OutputEncoding::Raw;
  auto raw = makeHostProcessRunner()->run(request);
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  EXPECT_EQ(raw->out, written) << "Raw passes the bytes on";
}

TEST(ProcessRunnerWindows, MergedStreamsKeepTheOrderOfWriting) {
  ProcessRequest request = child({"streams"});
  // child() asks for standard error to be captured as well, but once merged it is part of `out`
  // and outcome->err stays empty.
  request.mergeErrIntoOut = true;

  auto outcome = makeHostProcessRunner()->run(request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
  EXPECT_EQ(outcome->err, "");
}

TEST(ProcessRunnerWindows, FloodOnBothStreamsDoesNotBlock) {
  // Discard is tried as well, since a child must be able to write everything even when nobody
  // wants the output.
  for (OutputTarget target : {OutputTarget::Capture, OutputTarget::Discard}) {
    ProcessRequest request = child({"flood"});
    request.out.target = target;
    request.err.target = target;

    auto outcome = makeHostProcessRunner()->run(request);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const std::size_t size = target == OutputTarget::Capture ? kFlood : 0;
    EXPECT_TRUE(isRun(outcome->out, size, 'o')) << outcome->out.size();
    EXPECT_TRUE(isRun(outcome->err, size, 'e')) << outcome->err.size();
  }
}

TEST(ProcessRunnerWindows, InheritWritesToThisProgramsStreams) {
  testing::TempDir dir;
  auto openFile = [&](const char* name) {
    // Without security attributes the handle is not inheritable, so the runner itself has to see
    // to it that the child can write there.
    return ::CreateFileW(toWide(dir.file(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  };
  HANDLE out = openFile("out");
  HANDLE err = openFile("err");
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  HANDLE savedOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE savedErr = ::GetStdHandle(STD_ERROR_HANDLE);
  ProcessRequest request = child({"streams"});
  request.out.target = OutputTarget::Inherit;
  request.err.target = OutputTarget::Inherit;

  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  ::SetStdHandle(STD_ERROR_HANDLE, err);
  // The standard handles are swapped for this call only. The outcome is checked after they are
  // restored, so that no early return leaves them swapped and failure messages reach the real
  // output.
  auto outcome = makeHostProcessRunner()->run(request);
  ::SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  ::SetStdHandle(STD_ERROR_HANDLE, savedErr);
  ::CloseHandle(out);
  ::CloseHandle(err);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(testing::readFile(dir.file("out")), "out1\nout2\nout3\n");
  EXPECT_EQ(testing::readFile(dir.file("err")), "err1\nerr2\nerr3\n");
  EXPECT_EQ(outcome->out, "");
}

TEST(ProcessRunnerWindows, ExtraEnvironmentOverridesWhateverTheLetterCase) {
  // Windows ignores letter case in variable names, so the lower-case entry below has to replace
  // this one and not stand beside it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PELIRA_CASE_VAR", L"old"));
  // SystemRoot is not in extraEnv; it shows that the rest of the environment still reaches the
  // child, and is compared with this process's own value.
  ProcessRequest request = child({"env", "PELIRA_CASE_VAR", "PELIRA_NEW_VAR", "SystemRoot"});
  request.extraEnv.push_back("pelira_case_var=new");
  request.extraEnv.push_back("PELIRA_NEW_VAR=a b=c ü");

  auto outcome = makeHostProcessRunner()->run(request);
  ::SetEnvironmentVariableW(L"PELIRA_CASE_VAR", nullptr);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out, "PELIRA_CASE_VAR=new;PELIRA_NEW_VAR=a b=c ü;SystemRoot=" +
                              variable("SystemRoot") + ";");
}

TEST(ProcessRunnerWindows, ExitCodesOfWindowsPrograms) {
  auto runner = makeHostProcessRunner();
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    ProcessRequest request;
    request.program = "cmd";  // found through PATH
    request.args = {"/c", "exit " + std::to_string(code)};

    auto outcome = runner->run(request);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->exitCode, code);
    EXPECT_EQ(outcome->signal, 0);
  }
  // The child ends with 7: run() itself succeeds, and status() turns the code into an error.
  auto own = runner->run(child({"exit", "7"}));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->status().error().message(), "exit status 7");
}

TEST(ProcessRunnerWindows, ProgramsThatCannotStartAreErrors) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "plain.txt", "not a program");
  // The folder is missing too, not just the file, which is why the expected text is that of
  // ERROR_PATH_NOT_FOUND.
  const std::string missing = R"(C:\nonexistent-pelira\prog.exe)";
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"pelira-no-such-program",
       "exec: \"pelira-no-such-program\": executable file not found in %PATH%"},
      {"", "exec: \"\": executable file not found in %PATH%"},
      {missing, "fork/exec " + missing + ": " + windowsErrorText(ERROR_PATH_NOT_FOUND)},
  };
  auto runner = makeHostProcessRunner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto outcome = runner->run(program(c.program));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), c.message);
    auto detached = runner->launchDetached(c.program, {});
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error().message(), c.message);
  }
  // Only the start of the message is compared, as the reason that Windows gives for such a file is
  // left open.
  auto notAProgram = runner->run(program(dir.file("plain.txt")));
  ASSERT_FALSE(notAProgram.has_value());
  EXPECT_TRUE(
      notAProgram.error().message().starts_with("fork/exec " + dir.file("plain.txt") + ": "))
      << notAProgram.error().message();
}

TEST(ProcessRunnerWindows, WhatTheChildLeavesRunningEndsWithTheRun) {
  auto outcome = makeHostProcessRunner()->run(child({"grandchild"}));

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_EQ(outcome->exitCode, 0);
  const DWORD pid = static_cast<DWORD>(std::stoul(outcome->out));
  // SYNCHRONIZE is needed for the wait and PROCESS_TERMINATE for the clean-up. There are two ways
  // to pass: the process is already gone and cannot be opened, or its handle is signalled within
  // the bound.
  HANDLE left = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (left == nullptr) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // no such process
    return;
  }
  // Ending the job is immediate; the bound only keeps a failure from hanging the suite.
  const DWORD waited = ::WaitForSingleObject(left, 10000);
  // A copy that survived would sleep forever, so it is ended here before the test reports the
  // failure.
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(left, 1);
  ::CloseHandle(left);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
}

TEST(ProcessRunnerWindows, LaunchDetachedStartsTheProgram) {
  testing::TempDir dir;
  const std::string marker = dir.file("started");
  // This call passes no extra environment, so the program must inherit the variable from here.
  // This process is not affected, as kPlayedChild was set at its start, and the variable is
  // removed right after the launch.
  ASSERT_TRUE(::SetEnvironmentVariableW(toWide(kChildVariable).c_str(), L"1"));
  auto status =
      makeHostProcessRunner()->launchDetached(*currentExecutablePath(), {"touch", marker});
  ::SetEnvironmentVariableW(toWide(kChildVariable).c_str(), nullptr);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  // The program runs on its own; the bound only keeps a failure from hanging the suite.
  for (int i = 0;
       i < 1000 && ::GetFileAttributesW(toWide(marker).c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    ::Sleep(10);
  }
  // The loop allows 1000 tries of 10 ms, about ten seconds. The marker is looked up once more
  // because the loop also ends when the tries run out.
  EXPECT_NE(::GetFileAttributesW(toWide(marker).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace pelira
