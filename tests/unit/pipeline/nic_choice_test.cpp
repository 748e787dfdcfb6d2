/*
 * Checks how GetNic picks one adapter name from a wired list, a wireless list and a separate
 * fallback lookup. Each table row sets up FakeAdapters and compares the whole Result, so failures
 * are covered as well as names.
 */
#include "pipeline/nic_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

TEST(GetNicTest, WiredFirstThenWirelessThenFallback) {
  struct Case {
    std::string name;
    Result<AdapterLists> lists;
    Result<std::string> fallback;
    Result<std::string> expected;
  };
  // Returning std::unexpected rather than a Result lets the same helper fill both the list and the
  // string fields.
  const auto err = [](const char* text) { return std::unexpected(Error(text)); };
  // If both sources fail, the query's error is returned; if the query merely came back empty, a
  // general message replaces the fallback's own error.
  const std::vector<Case> cases = {
      {"wired wins over an earlier wireless",
       AdapterLists{{"Realtek PCIe GbE"}, {"Intel(R) Wi-Fi 6 AX201"}}, err("x"),
       std::string("Realtek PCIe GbE")},
      {"first wired of several", AdapterLists{{"eth0", "eth1"}, {}}, err("x"), std::string("eth0")},
      {"only wireless", AdapterLists{{}, {"Intel(R) Wi-Fi 6 AX201"}}, err("x"),
       std::string("Intel(R) Wi-Fi 6 AX201")},
      {"empty query, fallback answers", AdapterLists{}, std::string("Ethernet 2"),
       std::string("Ethernet 2")},
      {"failed query, fallback answers", err("wmi failed"), std::string("Ethernet 2"),
       std::string("Ethernet 2")},
      {"empty query, fallback fails", AdapterLists{}, err("no connected interface"),
       err("no suitable network adapter found")},
      {"failed query, fallback fails", err("wmi failed"), err("no connected interface"),
       err("wmi failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeAdapters adapters;
    adapters.lists = c.lists;
    adapters.fallback = c.fallback;
    EXPECT_EQ(GetNic(adapters), c.expected);
  }
}

}  // namespace
}  // namespace pelira
