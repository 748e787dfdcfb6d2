#include <gtest/gtest.h>

#include "pipeline/vm_info.hpp"

namespace pelira {
namespace {

TEST(HostPathRulesTest, AreThisPlatformsRules) {
  EXPECT_EQ(hostPathRules(), PathRules::Windows);
}

}  // namespace
}  // namespace pelira
