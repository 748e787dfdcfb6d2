#include <windows.h>

#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

TEST(SystemInfoWindows, ReportsPlausibleHostFacts) {
  auto info = makeHostSystemInfo();

  int cpus = info->logicalProcessors();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, static_cast<int>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));

  auto memory = info->availableMemoryBytes();
  ASSERT_TRUE(memory.has_value()) << memory.error().message();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
  EXPECT_GT(*memory, 0u);
  EXPECT_LE(*memory, status.ullTotalPhys);

  auto elevated = info->processElevated();
  EXPECT_TRUE(elevated.has_value()) << elevated.error().message();
}

TEST(SystemInfoWindows, FreeBytesOfTheVolumeOrAnErrorNamingThePath) {
  testing::TempDir dir;
  auto info = makeHostSystemInfo();

  auto free = info->freeBytes(dir.str());

  ASSERT_TRUE(free.has_value()) << free.error().message();
  ULARGE_INTEGER forCaller{};
  ULARGE_INTEGER total{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(toWide(dir.str()).c_str(), &forCaller, &total, nullptr));
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free, total.QuadPart);

  const std::string missing = R"(Q:\nonexistent\pelira)";
  auto none = info->freeBytes(missing);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message().starts_with("free space of " + missing + ": "))
      << none.error().message();
}

}  // namespace
}  // namespace pelira
