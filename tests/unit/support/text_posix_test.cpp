#include "support/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace pelira {
namespace {

// The system's own codes are errno values only on a POSIX system.
TEST(Text, SystemCategoryTextIsLowerCased) {
  EXPECT_EQ(systemErrorText(std::error_code(EACCES, std::system_category())), "permission denied");
}

}  // namespace
}  // namespace pelira
