#include "cli/cli_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using nlohmann::json;

struct Streams {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out{std::tmpfile(), &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err{std::tmpfile(), &std::fclose};

  static std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    return text;
  }
};

TEST(CliReporterTest, JsonModePrintsOnlyObjectsAndEndsOnTheResult) {
  Streams s;
  CliReporter report(s.out.get(), s.err.get(), /*json=*/true, /*terminal=*/true, CliTask::Install);
  report.logLine("2026-12-15 10:00:00.000|info |[step:prepare] prepare step started");
  report.logLine("2026-12-15 10:00:00.100|info |[step:prepare] prepare step finished");
  report.logLine("2026-12-15 10:00:01.000|info |[step:vmimage] part 1/3 done");
  report.progress({{"step", "vmimage"}, {"bytesDone", 10}, {"bytesTotal", 30}});
  report.logLine("continued text without a level");
  report.failed(
      "download manifest: Get \"http://127.0.0.1:1/x.md5\": Failed to connect to "
      "127.0.0.1 port 1 after 0 ms: Couldn't connect to server");

  const auto lines = testing::splitLines(Streams::read(s.out.get()));
  ASSERT_EQ(lines.size(), 8u);
  std::vector<json> objects;
  for (const auto& line : lines) objects.push_back(json::parse(line));
  EXPECT_EQ(objects[0], (json{{"type", "log"},
                              {"time", "2026-12-15 10:00:00.000"},
                              {"level", "info"},
                              {"message", "[step:prepare] prepare step started"}}));
  EXPECT_EQ(objects[1], (json{{"type", "step"},
                              {"step", "prepare"},
                              {"index", 1},
                              {"total", 7},
                              {"label", "准备环境"}}));
  EXPECT_EQ(objects[2]["type"], "log") << "a step is announced once";
  EXPECT_EQ(objects[4], (json{{"type", "step"},
                              {"step", "vmimage"},
                              {"index", 3},
                              {"total", 7},
                              {"label", "下载虚拟机镜像"}}));
  EXPECT_EQ(
      objects[5],
      (json{{"type", "progress"}, {"step", "vmimage"}, {"bytesDone", 10}, {"bytesTotal", 30}}));
  EXPECT_EQ(objects[6]["message"], "continued text without a level");
  EXPECT_EQ(objects[7],
            (json{{"ok", false},
                  {"error",
                   "download manifest: Get \"http://127.0.0.1:1/x.md5\": Failed to "
                   "connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
                  {"hint", "无法连接镜像服务器。请检查网络连接或代理设置后重试。"},
                  {"hintCode", "image-host-unreachable"}}));
  EXPECT_EQ(Streams::read(s.err.get()), "");
}

TEST(CliReporterTest, TextModeShowsStepsWarningsAndTheErrorUnderItsAdvice) {
  Streams s;
  CliReporter report(s.out.get(), s.err.get(), /*json=*/false, /*terminal=*/false,
                     CliTask::Uninstall);
  report.logLine("2026-12-15 10:00:00.000|info |[step:startvm] stopping");
  report.logLine("2026-12-15 10:00:00.000|info |an ordinary line");
  report.logLine("2026-12-15 10:00:00.000|warn |disk still attached");
  report.progress({{"bytesDone", 10}, {"bytesTotal", 30}});  // not a terminal: no bar
  report.logLine("2026-12-15 10:00:01.000|info |[step:vmimport] deleting");
  report.failed("guest additions not ready within 10m0s");
  EXPECT_EQ(Streams::read(s.out.get()),
            "步骤 1/2：停止虚拟机\n  disk still attached\n步骤 2/2：删除虚拟机\n");
  EXPECT_EQ(Streams::read(s.err.get()),
            "错误：虚拟机启动后没有就绪\n请重新运行安装，已完成的步骤会跳过；多次失败请确认电脑内存"
            "充足且开启了硬件虚拟化。\n详细信息：guest additions not ready within 10m0s\n");
}

TEST(CliReporterTest, TerminalRedrawsOneProgressLineAndClosesItBeforeTheNextStep) {
  Streams s;
  CliReporter report(s.out.get(), s.err.get(), /*json=*/false, /*terminal=*/true, CliTask::Install);
  report.logLine("t|info|[step:vmimage] start");
  report.progress({{"bytesDone", 1000}, {"bytesTotal", 2000}});
  report.progress({{"bytesDone", 2000}, {"bytesTotal", 2000}});
  report.logLine("t|info|[step:vmimport] start");
  report.succeeded({{"nodeId", "n1"}}, "安装完成。\n");
  EXPECT_EQ(Streams::read(s.out.get()),
            "步骤 3/7：下载虚拟机镜像\n"
            "\r[############------------] 已下载 1000 B / 2.0 KB\x1b[K"
            "\r[########################] 已下载 2.0 KB / 2.0 KB\x1b[K\n"
            "步骤 4/7：导入虚拟机\n安装完成。\n");
}

}  // namespace
}  // namespace pelira
