/*
 * Checks that cleanupVmDirectory deletes a whole tree, here a log file two folders down, and
 * reports success as well for a path that does not exist and for an empty one.
 */
#include "pipeline/vm_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using testing::TempDir;

TEST(CleanupVmDirectoryTest, RemovesATreeAndLeavesMissingPathsAlone) {
  TempDir temp;
  testing::writeFile(temp.file("zrvm1/Logs/VBox.log"), "log");
  EXPECT_TRUE(cleanupVmDirectory(temp.file("zrvm1")));
  EXPECT_FALSE(fs::exists(temp.file("zrvm1")));
  EXPECT_TRUE(cleanupVmDirectory(temp.file("absent")));
  EXPECT_TRUE(cleanupVmDirectory(""));
}

}  // namespace
}  // namespace pelira
