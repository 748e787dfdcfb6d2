// When a request head counts as arrived.

#include <gtest/gtest.h>

#include "shell/browser/request_head_gate.hpp"

namespace pelira::testing {
namespace {

TEST(RequestHeadGate, AHeadIsCompleteAtItsBlankLine) {
  struct Case {
    const char* arrived;
    bool complete;
  };
  const Case cases[] = {
      {"", false},
      {"GET / HTTP/1.1\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"POST /api/call/GetStatus HTTP/1.1\r\nContent-Length: 2\r\n\r\n[", true},
      {"GET / HTTP/1.0\n\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(requestHeadComplete(c.arrived), c.complete) << c.arrived;
}

}  // namespace
}  // namespace pelira::testing
