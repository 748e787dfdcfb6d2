/*
 * Checks the text parsers on fixed samples first, then asks the real host through the same
 * interface the program uses. Answers that depend on the machine are tested only for being present
 * or plausible.
 */
#include "platform/host_facts.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

TEST(HostFactsText, CpuFlagsTellVirtualisationAndAHypervisor) {
  struct Case {
    const char* cpuinfo;
    bool available;
    bool hypervisor;
  };
  // The two answers are independent: "vmx hypervisor", as in a guest with nested virtualisation,
  // sets both. Empty text sets neither.
  const Case cases[] = {
      {"processor\t: 0\nflags\t\t: fpu vme vmx sse2\n", true, false},
      {"flags\t\t: fpu svm\nflags\t\t: fpu svm\n", true, false},
      {"flags\t\t: fpu sse2 hypervisor\n", false, true},
      {"flags\t\t: vmx hypervisor\n", true, true},
      // Words that only contain the flag do not count, nor do other keys.
      {"flags\t\t: vmxe svmx\nvmx flags\t: vmx\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const Virtualization v = virtualizationFromCpuInfo(c.cpuinfo);
    EXPECT_EQ(v.available, c.available) << c.cpuinfo;
    EXPECT_EQ(v.hypervisorPresent, c.hypervisor) << c.cpuinfo;
  }
}

TEST(HostFactsText, MemTotalIsReadInKibibytes) {
  EXPECT_EQ(memTotalFromMeminfo("MemTotal:       16318480 kB\nMemFree: 1 kB\n"),
            std::uint64_t{16318480} * 1024);
  EXPECT_FALSE(memTotalFromMeminfo("MemFree: 1 kB\n"));
}

TEST(HostFacts, TheRealHostAnswers) {
  testing::TempDir dir;
  auto facts = makeHostFacts();
  auto memory = facts->physicalMemoryBytes();
  ASSERT_TRUE(memory) << memory.error().message();
  // A loose floor of 67108864 bytes. It also catches a missing factor of 1024: the 16318480 from
  // the sample above would fall below it.
  EXPECT_GT(*memory, std::uint64_t{64} << 20);
  // Tests that an answer came, not which one, since that depends on the machine.
  EXPECT_TRUE(facts->virtualization());
  EXPECT_TRUE(facts->canCreateIn(dir.str()));
  EXPECT_FALSE(facts->canCreateIn(dir.file("missing")));
  // Asking creates nothing.
  EXPECT_TRUE(pelira::testing::utf8fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace pelira
