#pragma once
// Reading a signed integer from the front of a user's text.

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

// Skips leading white space other than a line feed, then reads an optional sign and
// a run of decimal digits; whatever follows the digits is ignored. Fails with
// "unexpected newline" (line feed before the number), "EOF" (text ends before a
// digit), "expected integer" (something else instead of a digit) or
// `strconv.ParseInt: parsing "<token>": value out of range` (beyond 64 bits).
Result<std::int64_t> parseLeadingInt(std::string_view text);

}  // namespace pelira
