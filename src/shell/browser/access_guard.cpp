#include "shell/browser/access_guard.hpp"

#include <array>
#include <charconv>

#include "platform/random_bytes.hpp"
#include "support/constant_time.hpp"
#include "support/hex.hpp"

namespace pelira {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::string> newAccessToken() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fillRandomBytes(bytes)) return fail("random token: the random generator failed");
  return hexLower(std::as_bytes(std::span(bytes)));
}

bool isLoopbackHost(std::string_view host, int port) {
  std::string_view name = host;
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    const std::string_view digits = host.substr(colon + 1);
    int given = -1;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
        given != port) {
      return false;
    }
  }
  return name == "127.0.0.1" || equalsIgnoreCase(name, "localhost");
}

bool tokenMatches(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  return constantTimeEquals(given, expected);
}

}  // namespace pelira
