// How a browser this program starts gets in (a one-time code traded for a session), what
// that session does and does not allow, and the headers every answer carries.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/browser/browser_sessions.hpp"
#include "shell_fixture.hpp"

namespace pelira::testing {
namespace {

using nlohmann::json;

// Returns what follows the six characters of "#code=", so an address ending in "#code=ab12" gives
// "ab12". The address must contain that marker.
std::string codeOf(const std::string& launchUrl) {
  return launchUrl.substr(launchUrl.find("#code=") + 6);
}

// Adds the page's side of the exchange to the shell fixture: get a launch address, trade its code
// for a session, then make calls with that session in a header.
class BrowserAccessTest : public BrowserShellFixture {
 protected:
  // POST /api/session as the page's script sends it; the answer.
  httplib::Result trade(const std::string& code, httplib::Headers headers = {}) {
    return client().Post("/api/session", headers, json{{"code", code}}.dump(), "application/json");
  }
  // A fresh launch address traded for its session, as the page does on its first load.
  std::string openLaunchAddress() {
    // Uses EXPECT with early returns because ASSERT cannot be used in a function that returns a
    // value. Failures before the answer arrives give an empty string, so callers must check for
    // one before using the session.
    auto address = shell.launchUrl();
    EXPECT_TRUE(address) << address.error().message();
    if (!address) return {};
    const std::string prefix = "http://127.0.0.1:" + std::to_string(shell.port()) + "/#code=";
    EXPECT_TRUE(address->starts_with(prefix)) << *address;
    // The launch address must not contain the shell's own token, which outlives any session.
    EXPECT_EQ(address->find(shell.token()), std::string::npos);
    auto res = trade(codeOf(*address));
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    // The session is handed over in the answer's body only, leaving the page to send it in a
    // header; a cookie would be attached by the browser itself.
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    // Parsing with exceptions off turns a malformed body into a value that is not an object, which
    // ends as an empty session below.
    const json answer = json::parse(res->body, nullptr, false);
    return answer.is_object() ? answer["result"].value("session", "") : "";
  }

  // Returns -1 when no answer arrived, so a broken connection shows up as a wrong status in the
  // caller's comparison.
  int callStatus(const httplib::Headers& headers, const std::string& type = "application/json") {
    auto res = client().Post("/api/call/GetStatus", headers, "[]", type);
    return res ? res->status : -1;
  }
};

TEST_F(BrowserAccessTest, ALaunchCodeIsTradedOnceForASessionWhileFresh) {
  auto address = shell.launchUrl();
  ASSERT_TRUE(address);
  const std::string code = codeOf(*address);
  // Loading the page spends nothing: the code never travels in a request line.
  auto page = client().Get("/?code=" + code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("Set-Cookie"));

  auto first = trade(code);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  // The same code a moment later: no time has passed on the test clock, so the refusal comes from
  // the first use and not from age.
  auto again = trade(code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_NE(again->body.find("has been used already or has expired"), std::string::npos);

  struct Case {
    const char* name;
    std::function<httplib::Result()> request;
    int status;
  };
  // The first code is spent, so a new one is needed; otherwise the refusals below could be blamed
  // on the code and not on the form of the request.
  auto late = shell.launchUrl();
  ASSERT_TRUE(late);
  const std::string lateCode = codeOf(*late);
  // Each row breaks one condition: the body's type gives 415, a foreign origin or a missing code
  // 403, and the wrong method 405. The lambdas hold lateCode by reference and run within this
  // test.
  const std::vector<Case> refused = {
      {"a form's body",
       [&] {
         return client().Post("/api/session", "code=" + lateCode,
                              "application/x-www-form-urlencoded");
       },
       415},
      {"another origin's script",
       [&] {
         return trade(lateCode,
                      {{"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}});
       },
       403},
      {"no code", [&] { return client().Post("/api/session", "{}", "application/json"); }, 403},
      {"a read", [&] { return client().Get("/api/session"); }, 405},
  };
  for (const auto& c : refused) {
    auto res = c.request();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  // One second past the lifetime on the test's clock, so nothing is waited out.
  clock.advance(BrowserSessions::kCodeLifetime + std::chrono::seconds(1));
  auto expired = trade(lateCode);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 403);
}

TEST_F(BrowserAccessTest, TheSessionServesThePagesOwnRequestsAndNoCookieDoes) {
  const std::string session = openLaunchAddress();
  ASSERT_FALSE(session.empty());
  const std::string origin = "http://127.0.0.1:" + std::to_string(shell.port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string type;
    int status;
  };
  // The rows vary the credential, where it is carried, the origin and the body type around one
  // call. A valid session is not enough: it must come in its own header, with a JSON body, and not
  // from a foreign origin.
  const std::vector<Case> cases = {
      {"session", {{"X-Pelira-Session", session}}, "application/json", 200},
      {"session from the page",
       {{"X-Pelira-Session", session}, {"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}},
       "application/json",
       200},
      {"session from another port of this host",
       {{"X-Pelira-Session", session},
        {"Origin", "http://127.0.0.1:1"},
        {"Sec-Fetch-Site", "same-site"}},
       "application/json",
       403},
      {"session with a form's body", {{"X-Pelira-Session", session}}, "text/plain", 415},
      // What a browser would send to any server on this host, had it been a cookie.
      {"session as a cookie", {{"Cookie", "pelira_session=" + session}}, "application/json", 403},
      {"made-up session", {{"X-Pelira-Session", std::string(32, 'a')}}, "application/json", 403},
      {"the printed address's token", {{"X-Pelira-Token", shell.token()}}, "application/json", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(callStatus(c.headers, c.type), c.status) << c.name;

  // The page's event stream takes the session in its query.
  std::string head;
  // Returning false from the receiver cuts the connection after the first chunk; the stream would
  // otherwise keep Get from returning. A cancelled request counts as failed, so the result is
  // ignored and the received text is checked.
  client().Get("/api/events?session=" + session, [&](const char* data, std::size_t n) {
    head.append(data, n);
    return false;
  });
  // In an event stream a line starting with a colon is a comment, so a page gets this first chunk
  // without seeing an event.
  EXPECT_EQ(head, ": connected\n\n");
  auto refused = client().Get("/api/events?session=" + std::string(32, 'a'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST_F(BrowserAccessTest, ASessionEndsWhenItsPageIsGoneAndAfterItsLifetime) {
  // All three sessions start at the same time on the test clock, so the later differences come
  // only from how each is used.
  const std::string idle = openLaunchAddress();
  const std::string busy = openLaunchAddress();
  const std::string streaming = openLaunchAddress();
  ASSERT_FALSE(idle.empty() || busy.empty() || streaming.empty());
  const httplib::Headers idleHeaders{{"X-Pelira-Session", idle}};
  const httplib::Headers busyHeaders{{"X-Pelira-Session", busy}};

  // A page whose event stream is open is there, however long it says nothing else.
  httplib::Client streamClient("127.0.0.1", shell.port());
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  // The reader stays blocked in Get while the test goes on, hence its own client. It uses the
  // locals above by reference and must be joined before they go out of scope.
  std::thread reader([&] {
    streamClient.Get("/api/events?session=" + streaming, [&](const char*, std::size_t) {
      std::lock_guard lk(mu);
      connected = true;
      cv.notify_all();
      return true;
    });
  });
  {
    std::unique_lock lk(mu);
    // The clock may move only once the stream is known to be open; otherwise its session could go
    // idle first. The condition also covers a first chunk that arrives before the wait begins.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return connected; }));
  }

  // Three half steps make one and a half idle lifetimes. The busy session is never silent for more
  // than half of one, while the idle one is silent throughout.
  for (int i = 0; i < 3; ++i) {
    clock.advance(BrowserSessions::kIdleLifetime / 2);
    EXPECT_EQ(callStatus(busyHeaders), 200) << "a page that calls now and then stays";
  }
  EXPECT_EQ(callStatus(idleHeaders), 403) << "a page silent for longer is gone";
  EXPECT_EQ(callStatus({{"X-Pelira-Session", streaming}}), 200);

  // The open stream kept its session from going idle, so its refusal now shows that the maximum
  // lifetime applies even to a page still connected.
  clock.advance(BrowserSessions::kMaxLifetime);
  EXPECT_EQ(callStatus(busyHeaders), 403);
  EXPECT_EQ(callStatus({{"X-Pelira-Session", streaming}}), 403);
  EXPECT_EQ(callStatus({{"X-Pelira-Token", shell.token()}}), 200) << "the printed address stays";
  // Stopping the client ends the blocked Get; join() would wait on the open stream if it came
  // first.
  streamClient.stop();
  reader.join();
}

TEST_F(BrowserAccessTest, TheServiceKnowsEveryCredentialHandedOutToMaskIt) {
  ASSERT_TRUE(context);
  const std::string session = openLaunchAddress();
  ASSERT_FALSE(session.empty());
  // The comparison is exact and ordered: the shell's token first, then the session.
  EXPECT_EQ(context->credentials(), (std::vector<std::string>{shell.token(), session}));
}

TEST_F(BrowserAccessTest, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string token = shell.token();
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> request;
  };
  // The rows mix successes, refusals and malformed requests, because an error answer may be built
  // on another path than a page. Only the headers are compared, not the status.
  const std::vector<Case> cases = {
      {"page", [](auto& c) { return c.Get("/"); }},
      {"asset", [](auto& c) { return c.Get("/bridge.js"); }},
      {"missing asset", [](auto& c) { return c.Get("/missing.js"); }},
      {"call",
       [&](auto& c) {
         return c.Post("/api/call/GetStatus", {{"X-Pelira-Token", token}}, "[]",
                       "application/json");
       }},
      {"refused call",
       [](auto& c) { return c.Post("/api/call/GetStatus", "[]", "application/json"); }},
      {"unknown endpoint",
       [&](auto& c) {
         return c.Get("/api/nothing", {{"X-Pelira-Token", token}});
       }},
      {"foreign host",
       [](auto& c) {
         return c.Get("/", {{"Host", "evil.example"}});
       }},
      {"spent code", [](auto& c) { return c.Get("/?code=0123"); }},
      {"bad range",
       [](auto& c) {
         return c.Get("/", {{"Range", "bytes=x"}});
       }},
  };
  // Looking up a header returns a single value, so the count is checked separately: a second
  // policy header would otherwise go unnoticed.
  auto check = [](const char* name, const httplib::Response& res) {
    std::string policy = res.get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << name;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << name;
    EXPECT_EQ(res.get_header_value_count("Content-Security-Policy"), 1u) << name;
    EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff") << name;
    EXPECT_EQ(res.get_header_value("Referrer-Policy"), "no-referrer") << name;
    EXPECT_EQ(res.get_header_value("X-Frame-Options"), "DENY") << name;
  };
  for (const auto& c : cases) {
    // A new client for each row, so no connection is carried over from the one before. It needs a
    // name because the lambdas take it by non-const reference.
    auto cl = client();
    auto res = c.request(cl);
    ASSERT_TRUE(res) << c.name;
    check(c.name, *res);
  }
  // The stream never ends by itself: its head is checked as soon as it arrives.
  bool streamed = false;
  // The first callback sees the headers before any body and returns false to end the request. That
  // makes Get report a failure, so the flag is what proves that the check ran.
  client().Get(
      "/api/events", {{"X-Pelira-Token", token}},
      [&](const httplib::Response& res) {
        check("event stream", res);
        streamed = true;
        return false;
      },
      [](const char*, std::size_t) { return false; });
  EXPECT_TRUE(streamed);
}

}  // namespace
}  // namespace pelira::testing
