#include "support/url_credentials.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(UrlCredentialsTest, TheLoginOfEveryUrlGoesAndNothingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"downloading installer from http://user:pa55@mirror.example/vbox.exe",
       "downloading installer from http://mirror.example/vbox.exe"},
      {"https://token@host:8443", "https://host:8443"},
      {"get \"http://u:p@a/x\" then ftp://v:q@b/y?c=1", "get \"http://a/x\" then ftp://b/y?c=1"},
      {"http://u:p@ss@host/x", "http://host/x"},
      // An '@' past the host belongs to the path or the query.
      {"http://host/a@b?mail=x@y", "http://host/a@b?mail=x@y"},
      {"no address here: a@b", "no address here: a@b"},
      {"://user@host", "://user@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUrlCredentials(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelira
