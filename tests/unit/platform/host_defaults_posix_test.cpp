// What a POSIX host answers for the facts behind platform/.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "platform/host_defaults.hpp"
#include "platform/host_path.hpp"
#include "platform/listening_socket.hpp"
#include "platform/open_in_browser.hpp"
#include "support/fake_process_runner.hpp"
#include "support/text.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelira {
namespace {

TEST(HostDefaultsPosix, BuiltInPathsAreThePosixOnes) {
  EXPECT_EQ(hostDefaultAppPath(), "/var/lib/pelira-cloud");
  EXPECT_EQ(hostVBoxManagePath(), "/usr/bin/VBoxManage");
}

TEST(HostDefaultsPosix, OsNameIsTheRunningKernels) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  // uname gives a name such as "Linux", which is expected here as "linux".
  EXPECT_EQ(hostOsName(), toLowerAscii(name.sysname));
}

TEST(HostPathPosix, UsesPosixRules) {
  EXPECT_EQ(hostpath::join("a", "b"), "a/b");
  // A backslash is an ordinary character in a POSIX name, so it stays and a slash is still added
  // before "c".
  EXPECT_EQ(hostpath::join(R"(a\b)", "c"), R"(a\b/c)");
  EXPECT_EQ(hostpath::kSeparator, '/');
}

TEST(OpenInBrowserPosix, HandsTheAddressToXdgOpenAsItIs) {
  const std::string url = "http://127.0.0.1:8080/?token=abc";
  testing::FakeProcessRunner runner;
  // The expectation covers the arguments only: the address as one unchanged argument, with its "?"
  // and "=". The program name is checked separately below.
  runner.expect(std::vector<std::string>{url});
  EXPECT_TRUE(openInBrowser(runner, url).has_value());
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].program, "xdg-open");

  testing::FakeProcessRunner missing;
  // Stands for a program that cannot be started; the runner's error has to reach the caller
  // unchanged.
  missing.expect(testing::unstartable());
  auto status = openInBrowser(missing, url);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "fork/exec xdg-open: no such file or directory");
}

// A listening socket on an ephemeral loopback port, with or without the exclusive options.
int listenOnLoopback(bool exclusive, in_port_t port, in_port_t* bound) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  // Has to come before bind, because that is where the system decides whether an address may be
  // shared.
  if (exclusive) makeListeningSocketExclusive(sock);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Already in network byte order, so there is no htons: the second call passes on exactly what
  // getsockname stored for the first, and 0 is the same in either order.
  address.sin_port = port;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(sock, 1) != 0) {
    ::close(sock);
    return -1;
  }
  // For port 0 the system picks a free port at bind, and only getsockname tells which one.
  socklen_t length = sizeof(address);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  // Null is allowed for callers that do not need the port, as in the second call below.
  if (bound != nullptr) *bound = address.sin_port;
  return sock;
}

TEST(ListeningSocketPosix, ASecondServerCannotShareThePort) {
  in_port_t port = 0;
  // Stays open until the end of the test, so the second attempt meets a live listener.
  int first = listenOnLoopback(true, 0, &port);
  ASSERT_GE(first, 0);
  int second = listenOnLoopback(true, port, nullptr);
  EXPECT_LT(second, 0) << "a second server bound the same port";
  if (second >= 0) ::close(second);
  ::close(first);
}

}  // namespace
}  // namespace pelira
