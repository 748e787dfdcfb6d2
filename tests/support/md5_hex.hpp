#pragma once
// MD5 of bytes in memory, computed apart from the code under test.

#include <string>

namespace pelira::testing {

// 32 lower-case hex digits.
std::string md5Hex(const std::string& bytes);

}  // namespace pelira::testing
