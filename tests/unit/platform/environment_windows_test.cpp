#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/environment_variables.hpp"
#include "platform/process_self.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {
namespace {

TEST(EnvironmentWindows, LookupGivesUtf8ForAnyValue) {
  auto env = makeHostEnvironmentVariables();
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PELIRA_TEST_\u00fc", L"\u4e2d\u6587 \u00fc"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PELIRA_TEST_EMPTY", L""));
  const std::string longValue(5000, 'x');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PELIRA_TEST_LONG", toWide(longValue).c_str()));

  EXPECT_EQ(env->lookup("PELIRA_TEST_ü"), std::optional<std::string>("中文 ü"));
  EXPECT_EQ(env->lookup("pelira_test_Ü"), std::optional<std::string>("中文 ü"));
  EXPECT_EQ(env->lookup("PELIRA_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env->lookup("PELIRA_TEST_LONG"), std::optional<std::string>(longValue));
  EXPECT_EQ(env->lookup("PELIRA_TEST_UNSET"), std::nullopt);

  for (const wchar_t* name : {L"PELIRA_TEST_\u00fc", L"PELIRA_TEST_EMPTY", L"PELIRA_TEST_LONG"}) {
    ::SetEnvironmentVariableW(name, nullptr);
  }
}

TEST(EnvironmentWindows, SetAndUnsetReachTheSystemAndTheCRuntime) {
  ASSERT_TRUE(setEnvironmentVariable("PELIRA_TEST_SET", "ü value").has_value());

  EXPECT_EQ(makeHostEnvironmentVariables()->lookup("PELIRA_TEST_SET"),
            std::optional<std::string>("ü value"));
  const wchar_t* seenByRuntime = ::_wgetenv(L"PELIRA_TEST_SET");
  ASSERT_NE(seenByRuntime, nullptr);
  EXPECT_EQ(fromWide(seenByRuntime), "ü value");

  ASSERT_TRUE(setEnvironmentVariable("PELIRA_TEST_SET", "").has_value());
  EXPECT_EQ(makeHostEnvironmentVariables()->lookup("PELIRA_TEST_SET"),
            std::optional<std::string>(""));

  ASSERT_TRUE(unsetEnvironmentVariable("PELIRA_TEST_SET").has_value());
  EXPECT_EQ(makeHostEnvironmentVariables()->lookup("PELIRA_TEST_SET"), std::nullopt);
  EXPECT_EQ(::_wgetenv(L"PELIRA_TEST_SET"), nullptr);
  EXPECT_TRUE(unsetEnvironmentVariable("PELIRA_TEST_SET").has_value());  // already gone
}

TEST(EnvironmentWindows, ExecutablePathIsThisProgram) {
  auto path = currentExecutablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_TRUE(path->ends_with("\\unit_platform.exe")) << *path;
  EXPECT_NE(::GetFileAttributesW(toWide(*path).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace pelira
