// Starting a program as the desktop user from root: a real child, whose ids, groups,
// environment and open files are those of that user and nothing of ours.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop_user.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

constexpr unsigned kNobody = 65534;

TEST(DesktopUserPosix, IsTheUserThatSudoOrPkexecNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root has a desktop user to start programs as";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::pair<unsigned, unsigned>> ids;
  };
  const Case cases[] = {
      {"sudo",
       {{"SUDO_UID", "65534"}, {"SUDO_GID", "65533"}, {"SUDO_USER", "nobody"}},
       std::pair{kNobody, 65533u}},
      {"pkexec", {{"PKEXEC_UID", "65534"}}, std::pair{kNobody, kNobody}},
      {"root through sudo", {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, std::nullopt},
      {"not a number", {{"SUDO_UID", "65534x"}}, std::nullopt},
      {"started as root", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::MapEnvironment env;
    env.values = c.env;
    auto user = desktopUser(env);
    ASSERT_EQ(user.has_value(), c.ids.has_value()) << c.name;
    if (!user) continue;
    EXPECT_EQ(user->uid, c.ids->first) << c.name;
    EXPECT_EQ(user->gid, c.ids->second) << c.name;
    EXPECT_FALSE(user->name.empty()) << c.name;
  }
}

// What the child reports, once it has written it all.
std::string waitForReport(const std::string& path) {
  for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // only against a hang
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopUserPosix, TheChildRunsAsTheUserWithNothingOfOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // A descriptor of ours without close-on-exec, as a library might leave one. Placed high:
  // the shell keeps descriptors of its own from 10 up (a saved stream while it redirects),
  // and a low number depends on what the test runner left open.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(leaked, 200);
  const std::string report = dir.file("report");
  const DesktopUser user{.uid = kNobody,
                         .gid = kNobody,
                         .name = "nobody",
                         .home = dir.str(),
                         .shell = "/bin/sh",
                         .sid = {}};
  ::setenv("SUDO_COMMAND", "/usr/bin/pelira-console", 1);
  auto started = launchDetachedAs(
      user, "sh",
      {"-c",
       "{ id -u; id -g; id -G; echo \"$HOME $USER $LOGNAME\"; pwd; "
       "echo \"sudo:${SUDO_COMMAND:-}\"; ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; } "
       "> \"$0.part\" && mv \"$0.part\" \"$0\"",
       report});
  ::unsetenv("SUDO_COMMAND");
  ::close(leaked);
  ASSERT_TRUE(started) << started.error().message();

  std::istringstream lines(waitForReport(report));
  std::string uid, gid, groups, identity, cwd, sudo, fds;
  std::getline(lines, uid);
  std::getline(lines, gid);
  std::getline(lines, groups);
  std::getline(lines, identity);
  std::getline(lines, cwd);
  std::getline(lines, sudo);
  std::getline(lines, fds);
  EXPECT_EQ(uid, "65534");
  EXPECT_EQ(gid, "65534");
  EXPECT_EQ(groups.find(" 0"), std::string::npos) << "root's groups kept: " << groups;
  EXPECT_NE(groups.rfind("0", 0), 0u) << groups;
  EXPECT_EQ(identity, dir.str() + " nobody nobody");
  EXPECT_EQ(cwd, dir.str());
  EXPECT_EQ(sudo, "sudo:");
  // The shell's own standard streams (and the one it opens to list them), nothing more.
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
}

TEST(DesktopUserPosix, AProgramThatCannotStartIsReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const DesktopUser user{
      .uid = kNobody, .gid = kNobody, .name = "nobody", .home = "/", .shell = "/bin/sh", .sid = {}};
  auto missing = launchDetachedAs(user, "no-such-program-anywhere", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("not found"), std::string::npos)
      << missing.error().message();
  // Found, but the user may not run it.
  testing::TempDir dir;
  const std::string script = dir.file("root-only");
  std::ofstream(script) << "#!/bin/sh\n";
  ::chmod(script.c_str(), 0700);
  auto refused = launchDetachedAs(user, script, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("as nobody"), std::string::npos)
      << refused.error().message();
}

TEST(DesktopUserPosix, AFileIsHandedOverWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  testing::TempDir dir;
  const std::string file = dir.file("launch.html");
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0600);
  const DesktopUser user{
      .uid = kNobody, .gid = 65533, .name = "nobody", .home = "/", .shell = "/bin/sh", .sid = {}};
  ASSERT_TRUE(handFileTo(file, user));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, 65533u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace pelira
