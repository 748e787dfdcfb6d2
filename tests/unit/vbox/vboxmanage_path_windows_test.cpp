#include <gtest/gtest.h>

#include "vbox/vboxmanage_path.hpp"

namespace pelira {
namespace {

TEST(BuiltInVBoxManagePath, IsWhereVirtualBoxsInstallerPutsIt) {
  EXPECT_EQ(builtInVBoxManagePath(), R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)");
}

}  // namespace
}  // namespace pelira
