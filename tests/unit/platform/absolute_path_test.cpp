#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host_path.hpp"
#include "platform/process_self.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

// The current folder for one test.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// A folder typed relative is taken against the current folder (here one with a Chinese
// name, under the Windows suites' Chinese account) and cleaned; a full one is only cleaned.
TEST(AbsolutePath, RelativeFoldersAreTakenAgainstTheCurrentOne) {
  testing::TempDir tmp;
  const std::string here = tmp.file("当前 目录");
  std::filesystem::create_directory(fsPath(here));
  InFolder in(fsPath(here));
  struct Case {
    std::string given;
    std::string full;
  };
  const Case cases[] = {
      {"边缘 节点", hostpath::join(here, "边缘 节点")},
      {"边缘 节点/数据 盘/", hostpath::join(here, "边缘 节点", "数据 盘")},
      {"./a/../b", hostpath::join(here, "b")},
      {tmp.file("别处"), tmp.file("别处")},
  };
  for (const auto& c : cases) {
    auto full = absolutePath(c.given);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(*full, c.full) << c.given;
  }
}

}  // namespace
}  // namespace pelira
