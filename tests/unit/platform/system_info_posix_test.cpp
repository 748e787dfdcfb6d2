#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

TEST(SystemInfoPosix, ReportsPlausibleHostFacts) {
  auto info = makeHostSystemInfo();

  int cpus = info->logicalProcessors();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, ::sysconf(_SC_NPROCESSORS_CONF));

  auto memory = info->availableMemoryBytes();
  ASSERT_TRUE(memory.has_value()) << memory.error().message();
  EXPECT_GT(*memory, 0u);
  EXPECT_LE(*memory, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                         static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));

  auto elevated = info->processElevated();
  ASSERT_TRUE(elevated.has_value());
  EXPECT_EQ(*elevated, ::geteuid() == 0);
}

TEST(SystemInfoPosix, FreeBytesCountsTheWholeVolume) {
  testing::TempDir dir;
  auto info = makeHostSystemInfo();

  auto free = info->freeBytes(dir.str());

  ASSERT_TRUE(free.has_value()) << free.error().message();
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.str().c_str(), &st), 0);
  std::uint64_t forUsers = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  std::uint64_t total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  // Others write to the volume meanwhile, so allow for some drift.
  constexpr std::uint64_t kSlack = 256ull << 20;
  EXPECT_GE(*free + kSlack, forUsers);
  EXPECT_GE(*free + kSlack, static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize);
  EXPECT_LE(*free, total);
}

TEST(SystemInfoPosix, FreeBytesOfAMissingPathIsAnError) {
  auto free = makeHostSystemInfo()->freeBytes("/nonexistent/pelira");
  ASSERT_FALSE(free.has_value());
  EXPECT_EQ(free.error().message(), "statvfs /nonexistent/pelira: no such file or directory");
}

}  // namespace
}  // namespace pelira
