#include "support/url_reference.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(ResolveUrlReference, Rfc3986Examples) {
  // RFC 3986, 5.4.1 and 5.4.2, against its base URI.
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char* reference;
    const char* target;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveUrlReference(base, c.reference), c.target) << '"' << c.reference << '"';
  }
}

TEST(ResolveUrlReference, RedirectsAsServersSendThem) {
  EXPECT_EQ(resolveUrlReference("http://127.0.0.1:8080/r1", "http://127.0.0.1:8080/r2"),
            "http://127.0.0.1:8080/r2");
  EXPECT_EQ(resolveUrlReference("https://dl.example/tool/a.exe", "/cdn/a.exe?sig=1"),
            "https://dl.example/cdn/a.exe?sig=1");
  EXPECT_EQ(resolveUrlReference("https://dl.example:8443", "a.exe"),
            "https://dl.example:8443/a.exe");
  EXPECT_EQ(resolveUrlReference("https://dl.example/x", "//mirror.example/y"),
            "https://mirror.example/y");
}

}  // namespace
}  // namespace pelira
