/*
 * Checks how loadSettings merges an environment over the built-in values. Every test loads from a
 * MapEnvironment filled in memory, so variables of the machine running the tests play no part. The
 * first test pins the defaults, the second moves one string setting at a time, and the third
 * covers the words that switch the administrator check.
 */
#include "pipeline/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/host_expectations.hpp"
#include "support/map_environment.hpp"

namespace pelira {
namespace {

using std::chrono::seconds;
using testing::MapEnvironment;

// True for empty text as well, since there is no offending character to find; a caller has to
// check the length separately.
bool isLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Settings, BuiltInValues) {
  MapEnvironment none;
  const Settings s = loadSettings(none);
  EXPECT_EQ(s.DefaultAppPath, testing::kBuiltInAppPath);
  EXPECT_EQ(s.VBoxManagePath, testing::kBuiltInVBoxManagePath);
  EXPECT_EQ(s.VmName, "zrvm1");
  EXPECT_EQ(s.VBoxInstallerName, "virtualbox.exe");
  EXPECT_EQ(s.VBoxUrl, "https://dl.pelira.cloud/tool/VirtualBox-7.0.18-162988-Win.exe");
  // Only the form is pinned: an MD5 digest is 16 bytes, so 32 hex digits.
  EXPECT_EQ(s.VBoxMD5.size(), 32u);
  EXPECT_TRUE(isLowerHex(s.VBoxMD5)) << s.VBoxMD5;
  EXPECT_EQ(s.VcRedistURL, "https://aka.ms/vs/17/release/vc_redist.x64.exe");
  EXPECT_EQ(s.ImageBaseURL, "https://dl.pelira.cloud/iso/zrvm1-v1.1.1-25122611");
  EXPECT_EQ(s.ManifestName, "zrvm1.ova.md5");
  EXPECT_EQ(s.ImageName, "zrvm1.ova");
  EXPECT_EQ(s.VmUser, "root");
  EXPECT_EQ(s.VmPassword, "KVTundrak1867");
  EXPECT_EQ(s.GuestReadyTimeout, seconds(600));
  EXPECT_EQ(s.DownloadTimeout, seconds(0));
  EXPECT_EQ(s.GuestCommandTimeout, seconds(0));
  EXPECT_EQ(s.BindBaseURL, "https://www.pelira.cloud");
  EXPECT_TRUE(s.RequireAdmin);
  EXPECT_EQ(s.AutostartRoot, "") << "the real root";
}

TEST(Settings, EnvironmentOverridesWhenSetAndNotEmpty) {
  // The pointer to member lets one loop read and restore a different string field for each
  // variable.
  struct Case {
    const char* variable;
    std::string Settings::*field;
  };
  const Case cases[] = {
      {"PELIRA_DEFAULT_APP_PATH", &Settings::DefaultAppPath},
      {"PELIRA_VBOXMANAGE", &Settings::VBoxManagePath},
      {"PELIRA_VBOX_URL", &Settings::VBoxUrl},
      {"PELIRA_VBOX_MD5", &Settings::VBoxMD5},
      {"PELIRA_VCREDIST_URL", &Settings::VcRedistURL},
      {"PELIRA_IMAGE_BASE_URL", &Settings::ImageBaseURL},
      {"PELIRA_BIND_BASE_URL", &Settings::BindBaseURL},
      {"PELIRA_VM_PASSWORD", &Settings::VmPassword},
      {"PELIRA_AUTOSTART_ROOT", &Settings::AutostartRoot},
  };
  const Settings builtIn = builtInSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    MapEnvironment env;
    env.values[c.variable] = "";
    EXPECT_EQ(loadSettings(env).*c.field, builtIn.*c.field) << "empty means built-in";

    env.values[c.variable] = "value of " + std::string(c.variable);
    const Settings s = loadSettings(env);
    EXPECT_EQ(s.*c.field, "value of " + std::string(c.variable));
    // Nothing else moves.
    Settings rest = s;
    // With the one changed field put back, the copy must equal the built-in settings again; a
    // variable that leaked into a second compared field would fail here.
    rest.*c.field = builtIn.*c.field;
    EXPECT_TRUE(rest == builtIn);
  }
}

TEST(Settings, RequireAdminSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  // Unknown words such as "maybe" keep the check on; FALSE and Off show that letter case does not
  // matter.
  const Case cases[] = {
      {std::nullopt, true}, {"", true},      {"1", true},    {"true", true},
      {"yes", true},        {"maybe", true}, {"0", false},   {"false", false},
      {"FALSE", false},     {"no", false},   {"Off", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    MapEnvironment env;
    // Left out of the map for nullopt, so that unset and empty are tested as two separate inputs.
    if (c.value) env.values["PELIRA_REQUIRE_ADMIN"] = *c.value;
    EXPECT_EQ(loadSettings(env).RequireAdmin, c.want);
  }
}

}  // namespace
}  // namespace pelira
