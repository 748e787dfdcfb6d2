// How a browser this program starts gets in (a one-time code for a session cookie), what
// that cookie does and does not allow, and the headers every answer carries.

#include <string>
#include <vector>

#include "shell/browser/browser_sessions.hpp"
#include "shell_fixture.hpp"

namespace pelira::testing {
namespace {

using nlohmann::json;

std::string codeOf(const std::string& launchUrl) {
  return launchUrl.substr(launchUrl.find("?code=") + 6);
}

class BrowserAccessTest : public BrowserShellFixture {
 protected:
  // The page loaded through a fresh launch address; the session from its cookie.
  std::string openLaunchAddress() {
    auto address = shell.launchUrl();
    EXPECT_TRUE(address) << address.error().message();
    if (!address) return {};
    const std::string prefix = "http://127.0.0.1:" + std::to_string(shell.port()) + "/?code=";
    EXPECT_TRUE(address->starts_with(prefix)) << *address;
    EXPECT_EQ(address->find(shell.token()), std::string::npos);
    auto res = client().Get("/?code=" + codeOf(*address));
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    const std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.find("pelira_session="), 0u) << cookie;
    return cookie.substr(15, cookie.find(';') - 15);
  }

  int callStatus(const httplib::Headers& headers, const std::string& type = "application/json") {
    auto res = client().Post("/api/call/GetStatus", headers, "[]", type);
    return res ? res->status : -1;
  }
};

TEST_F(BrowserAccessTest, ALaunchCodeOpensThePageOnceWithAStrictHttpOnlyCookie) {
  auto address = shell.launchUrl();
  ASSERT_TRUE(address);
  const std::string code = codeOf(*address);
  auto first = client().Get("/?code=" + code);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;

  auto again = client().Get("/?code=" + code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_FALSE(again->has_header("Set-Cookie"));

  auto late = shell.launchUrl();
  ASSERT_TRUE(late);
  clock.advance(BrowserSessions::kCodeLifetime + std::chrono::seconds(1));
  auto expired = client().Get("/?code=" + codeOf(*late));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 403);
}

TEST_F(BrowserAccessTest, TheCookieServesThePagesOwnRequestsOnly) {
  const std::string session = openLaunchAddress();
  ASSERT_FALSE(session.empty());
  const std::string cookie = "pelira_session=" + session;
  const std::string origin = "http://127.0.0.1:" + std::to_string(shell.port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string type;
    int status;
  };
  const std::vector<Case> cases = {
      {"cookie", {{"Cookie", cookie}}, "application/json", 200},
      {"cookie from the page",
       {{"Cookie", cookie}, {"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}},
       "application/json",
       200},
      {"cookie from another port of this host",
       {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}},
       "application/json",
       403},
      {"cookie from another site",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}},
       "application/json",
       403},
      {"cookie with a form's body", {{"Cookie", cookie}}, "text/plain", 415},
      {"cookie with form fields", {{"Cookie", cookie}}, "application/x-www-form-urlencoded", 415},
      {"made-up session",
       {{"Cookie", "pelira_session=" + std::string(32, 'a')}},
       "application/json",
       403},
      {"the printed address's token", {{"X-Pelira-Token", shell.token()}}, "application/json", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(callStatus(c.headers, c.type), c.status) << c.name;

  // The page's event stream rides on the cookie too.
  std::string head;
  client().Get("/api/events", {{"Cookie", cookie}}, [&](const char* data, std::size_t n) {
    head.append(data, n);
    return false;
  });
  EXPECT_EQ(head, ": connected\n\n");
}

TEST_F(BrowserAccessTest, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string token = shell.token();
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> request;
  };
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
    auto cl = client();
    auto res = c.request(cl);
    ASSERT_TRUE(res) << c.name;
    check(c.name, *res);
  }
  // The stream never ends by itself: its head is checked as soon as it arrives.
  bool streamed = false;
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
