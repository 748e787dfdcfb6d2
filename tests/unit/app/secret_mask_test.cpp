#include "app/secret_mask.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelira {
namespace {

TEST(SecretMaskTest, KnownValuesAndSecretNamedValuesAreMasked) {
  const std::vector<std::string> known = {"KVTundrak1867", "abc"};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"guest login with KVTundrak1867 refused", "guest login with ****** refused"},
      {"KVTundrak1867KVTundrak1867", "************"},
      {"http://127.0.0.1:8080/?token=9f8e7d6c5b4a", "http://127.0.0.1:8080/?token=******"},
      {"/?code=Zx81kq&lang=zh", "/?code=******&lang=zh"},
      {R"({"VmPassword": "hunter22", "AppPath": "/srv"})",
       R"({"VmPassword": "******", "AppPath": "/srv"})"},
      {"Cookie: pelira_session=s3cr3tvalue; other=1", "Cookie: pelira_session=******; other=1"},
      {"guestcontrol zrvm1 run --username root --password hunter22 -- /bin/true",
       "guestcontrol zrvm1 run --username root --password ****** -- /bin/true"},
      {"api_secret: xyz123", "api_secret: ******"},
      // A quoted value up to its closing quote, escaped quotes and all; unclosed, the line.
      {R"({"password": "pa\"ss w0rd", "x": 1})", R"({"password": "******", "x": 1})"},
      {R"(secret='it\'s here' rest)", R"(secret='******' rest)"},
      {"token: \"abc def\r\nnext line", "token: \"******\r\nnext line"},
      {"Authorization: Bearer eyJhbGciOi.payload", "Authorization: Bearer ******"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ******"},
      {"GET http://op:hunter2@mirror.example/vbox.exe", "GET http://mirror.example/vbox.exe"},
      {"launch http://127.0.0.1:5/#code=0a1b2c3d", "launch http://127.0.0.1:5/#code=******"},
      // Ordinary words and short known values stay: masking them would hide the log.
      {"--passwordfile /tmp/p.txt", "--passwordfile /tmp/p.txt"},
      {"exit code 1 (0x1); abc", "exit code 1 (0x1); abc"},
      {"password step started", "password step started"},
      {"Basic checks passed", "Basic checks passed"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.in, known), c.out) << c.in;
}

TEST(SecretMaskTest, WorksLineByLineOnLongText) {
  std::string log;
  for (int i = 0; i < 2000; ++i)
    log += "2026-12-15|info|line " + std::to_string(i) + " token=t0k3n\n";
  const std::string masked = maskSecrets(log, {});
  EXPECT_EQ(masked.find("t0k3n"), std::string::npos);
  EXPECT_EQ(std::count(masked.begin(), masked.end(), '\n'), 2000);
}

}  // namespace
}  // namespace pelira
