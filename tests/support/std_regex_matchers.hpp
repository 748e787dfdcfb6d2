#pragma once
// A regular-expression matcher that means the same on every platform: GoogleTest's
// MatchesRegex uses POSIX regex on Linux but, on Windows, a "simple" dialect without
// brackets or counts. This one is std::regex's default (ECMAScript) grammar, where '.'
// matches no line break.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace pelira::testing {

// The whole text matches `pattern`.
MATCHER_P(MatchesStdRegex, pattern,
          std::string(negation ? "doesn't match" : "matches") + " regular expression \"" +
              std::string(pattern) + "\"") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace pelira::testing
