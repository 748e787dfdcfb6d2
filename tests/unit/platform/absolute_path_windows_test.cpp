#include <gtest/gtest.h>

#include <string>

#include "platform/process_self.hpp"
#include "support/windows_path.hpp"

namespace pelira {
namespace {

// "\data\node" names a folder on the current drive: it gets that drive.
TEST(AbsolutePathWindows, AFolderWithoutItsDriveGetsTheCurrentOne) {
  auto full = absolutePath("\\数据\\边缘 节点");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  ASSERT_GE(full->size(), 3u);
  EXPECT_EQ(full->substr(1), ":\\数据\\边缘 节点") << *full;
  EXPECT_EQ(windowspath::volumeName(*full).size(), 2u);
  auto drive = absolutePath("D:/软件/节点/");
  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(*drive, "D:\\软件\\节点");
}

}  // namespace
}  // namespace pelira
