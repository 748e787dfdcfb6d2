#include <gtest/gtest.h>

#include "vbox/vboxmanage_path.hpp"

namespace pelira {
namespace {

TEST(BuiltInVBoxManagePath, IsWhereLinuxPackagesPutIt) {
  EXPECT_EQ(builtInVBoxManagePath(), "/usr/bin/VBoxManage");
}

}  // namespace
}  // namespace pelira
