// Connections that never finish their request head (or body): however many, the page's
// own calls are still answered; too many or too slow ones are dropped, and waiting for
// them costs no CPU.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include <string>
#include <vector>

#include "platform/connection_io.hpp"
#include "shell/browser/request_head_gate.hpp"
#include "shell_fixture.hpp"
#include "support/raw_connection_posix.hpp"

namespace pelira::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(BrowserShellFixture, IdleAndSlowConnectionsDoNotKeepThePageWaiting) {
  std::vector<std::unique_ptr<RawConnection>> loiterers;
  // Well over the number of workers (and within the connections allowed to wait): silent
  // ones, and ones that stop half-way through their head as a slow sender would.
  for (int i = 0; i < 48; ++i) loiterers.push_back(std::make_unique<RawConnection>(shell.port()));
  for (int i = 0; i < 12; ++i) {
    auto slow = std::make_unique<RawConnection>(shell.port());
    slow->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    loiterers.push_back(std::move(slow));
  }
  for (auto& c : loiterers) ASSERT_TRUE(c->connected());

  // With a worker per connection this waits for the loiterers' timeouts, not milliseconds.
  auto status = call("GetStatus", nlohmann::json::array(), 3s);
  ASSERT_TRUE(status.is_object()) << status;
  EXPECT_EQ(status.value("ok", false), true);
  EXPECT_TRUE(loiterers.front()->stillOpen()) << "no need to drop anyone yet";
}

TEST_F(BrowserShellFixture, TooManyWaitingConnectionsDropTheOldestAndSlowOnesTimeOut) {
  BrowserShell small(ShellBinding{.methods = methods, .startup = nullptr},
                     BrowserShellSettings{.connections = {
                                              .head = {.deadline = 1h, .maxWaiting = 3},
                                              .workers = 2,
                                          }});
  ASSERT_TRUE(small.start(0));
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<RawConnection>(small.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  EXPECT_EQ(idle[0]->readUntilClosed(), "");
  EXPECT_EQ(idle[1]->readUntilClosed(), "");
  EXPECT_TRUE(idle[4]->stillOpen());
  httplib::Client c("127.0.0.1", small.port());
  c.set_read_timeout(3s);
  auto res =
      c.Post("/api/call/GetStatus", {{"X-Pelira-Token", small.token()}}, "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  BrowserShell hasty(ShellBinding{.methods = methods, .startup = nullptr},
                     BrowserShellSettings{.connections = {.head = {.deadline = 100ms}}});
  ASSERT_TRUE(hasty.start(0));
  RawConnection slow(hasty.port());
  slow.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(slow.readUntilClosed(), "");
}

TEST_F(BrowserShellFixture, ABodyIsReadOnlyWhereOneIsTakenAndOnlyUntilTheRequestsDeadline) {
  // Outside the calls nothing takes a body: the answer comes before any of it.
  RawConnection post(shell.port());
  post.send("POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n");
  auto refused = post.readUntilClosed();
  ASSERT_TRUE(refused) << "the server waited for the body";
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 405")) << *refused;

  // A call's body that stops coming is cut off at the request's deadline, however long
  // each single read may wait.
  BrowserShell strict(
      ShellBinding{.methods = methods, .startup = nullptr},
      BrowserShellSettings{.connections = {.head = {}, .ioTimeout = 1h, .requestDeadline = 200ms}});
  ASSERT_TRUE(strict.start(0));
  RawConnection slow(strict.port());
  slow.send("POST /api/call/GetStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelira-Token: " +
            strict.token() + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[");
  EXPECT_TRUE(slow.readUntilClosed()) << "the body was waited for past the request's deadline";
}

TEST(RequestHeadGateWaiting, APartialHeadCostsNoCpuWhileItWaits) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> served;
  RequestHeadGate gate(RequestHeadLimits{.deadline = 1h},
                       [&](NativeSocket socket, std::string arrived) {
                         std::lock_guard lk(mu);
                         served = std::move(arrived);
                         closeConnection(socket);
                         cv.notify_all();
                       });
  (void)!::write(pair[1], "GET / HTTP/1.1\r\n", 16);
  ASSERT_FALSE(gate.admitOrHold(pair[0]));

  // While the head stays partial the gate sleeps: a poll on the socket's readability would
  // wake at once, forever, and burn a core.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const std::size_t wakesBefore = gate.wakeUps();
  std::this_thread::sleep_for(500ms);
  const std::size_t wakes = gate.wakeUps() - wakesBefore;
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& r) {
    return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  EXPECT_LT(wakes, 100u);
  EXPECT_LT(cpu(after) - cpu(before), 150ms);

  // The rest of the head arrives: it is served with every byte the gate took.
  const std::string rest = "Host: x\r\n\r\n";
  (void)!::write(pair[1], rest.data(), rest.size());
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return served.has_value(); }));
  EXPECT_EQ(*served, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ::close(pair[1]);
}

TEST_F(BrowserShellFixture, AMalformedRequestIsRefusedWithTheSecurityHeaders) {
  RawConnection raw(shell.port());
  raw.send("NONSENSE\r\n\r\n");
  auto answer = raw.readUntilClosed();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 400")) << *answer;
  EXPECT_NE(answer->find("X-Frame-Options: DENY"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("Content-Security-Policy: default-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace pelira::testing
