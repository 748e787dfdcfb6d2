#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stand_in_vboxmanage.hpp"
#include "support/utf8_fs.hpp"
#include "vbox/guest_control.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;

const GuestLogin kLogin{"ruv", "pa ss'w\"rd;$x"};

using GuestRunRealTool = testing::RealToolTest;

// A real child reads the file the way VBoxManage does: by path, while the call runs, so
// the file must not be held open in a way that locks other readers out.
TEST_F(GuestRunRealTool, CanReadThePasswordFile) {
  auto r = guestRun(tool, "zrvm1", kLogin, 1000, "true", Output::out());

  ASSERT_TRUE(r.ok()) << r.error().message();
  auto file = r.text.substr(0, r.text.find('|'));
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(r.text, file + "|" + kLogin.Password);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace pelira
