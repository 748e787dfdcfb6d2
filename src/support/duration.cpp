#include "support/duration.hpp"

#include <cstdint>

namespace pelira {
namespace {

// Writes the fraction v / 10^prec in front of `end` without trailing zeros (and
// without the point when the fraction is zero); returns the new start and the
// integer part.
char* putFraction(char* end, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* putInteger(char* end, std::uint64_t v) {
  if (v == 0) {
    *--end = '0';
    return end;
  }
  while (v > 0) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  constexpr std::uint64_t kMicro = 1'000;
  constexpr std::uint64_t kMilli = 1'000'000;
  constexpr std::uint64_t kSecond = 1'000'000'000;

  char buf[32];
  char* const end = buf + sizeof buf;
  char* w = end;
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  // Negating through unsigned keeps the minimum value well defined.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = ~u + 1;

  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    } else if (u < kMicro) {
      *--w = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--w = '\xB5';  // micro sign, U+00B5 in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = putFraction(w, u, prec);
    w = putInteger(w, u);
  } else {
    *--w = 's';
    w = putFraction(w, u, 9);
    w = putInteger(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = putInteger(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = putInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

}  // namespace pelira
