/*
 * Checks the words that drop an adapter or mark it as wireless, then how whole lists of adapters
 * are filtered and split. The sorting cases build on the word rules, because a name can decide the
 * side even when the adapter's type does not.
 */
#include "platform/nic_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelira {
namespace {

TEST(NicNamesTest, SkipAndWirelessWordsInAnyLetterCase) {
  for (const char* name : {"VirtualBox Host-Only Ethernet Adapter", "VMware Network Adapter VMnet8",
                           "Hyper-V Virtual Ethernet Adapter", "Microsoft KM-TEST LOOPBACK Adapter",
                           "HOST-ONLY", "Intel virtual"}) {
    EXPECT_TRUE(shouldSkipAdapter(name)) << name;
  }
  for (const char* name :
       {"Realtek PCIe GbE Family Controller", "Intel(R) Wi-Fi 6 AX201", "eth0"}) {
    EXPECT_FALSE(shouldSkipAdapter(name)) << name;
  }
  for (const char* name : {"Intel(R) Wi-Fi 6E AX211 160MHz", "Intel(R) Dual Band Wireless-AC 3168",
                           "TP-LINK WIFI adapter"}) {
    EXPECT_TRUE(isWirelessName(name)) << name;
  }
  // "wlp3s0" is a wireless interface name on Linux but contains none of the words, so such an
  // adapter has to be recognised by something other than its name.
  for (const char* name : {"Realtek PCIe GbE Family Controller", "wlp3s0", "Ethernet 2"}) {
    EXPECT_FALSE(isWirelessName(name)) << name;
  }
}

// The choice a laptop meets: which adapters stay, and on which side. GetNic then takes the
// first wired, else the first wireless one.
TEST(SortAdaptersTest, ConnectedFirstAndWirelessByTypeOrName) {
  // The flags after the name are connected, then wireless.
  const HostAdapter ethernetIdle{"Realtek PCIe GbE Family Controller", false, false};
  const HostAdapter ethernetUp{"Intel(R) Ethernet Connection I219-LM", true, false};
  // Nothing in this name says Wi-Fi, so only the flag can put it on the wireless side. wifiIdle
  // below is the reverse: its flag is false and its name decides.
  const HostAdapter wifiUp{"Realtek RTL8723DE 802.11b/g/n PCIe Adapter", true, true};
  const HostAdapter wifiIdle{"Intel(R) Wi-Fi 6 AX201 160MHz", false, false};
  const HostAdapter chineseUp{"英特尔(R) 以太网连接 I219-V", true, false};
  const HostAdapter hostOnly{"VirtualBox Host-Only Ethernet Adapter", true, false};
  struct Case {
    std::string name;
    std::vector<HostAdapter> adapters;
    std::vector<std::string> wired;
    std::vector<std::string> wireless;
  };
  // As soon as one usable adapter is connected, the idle ones are dropped; with none connected,
  // all usable ones stay. Skipped and nameless adapters go before that question is asked: in the
  // fifth case both of them are connected, yet ethernetIdle is kept.
  const std::vector<Case> cases = {
      {"an empty Ethernet port beside a working Wi-Fi is left out",
       {ethernetIdle, wifiUp},
       {},
       {wifiUp.name}},
      {"a connected wired adapter stays first",
       {wifiUp, ethernetUp},
       {ethernetUp.name},
       {wifiUp.name}},
      {"nothing connected: the written order, wired then wireless",
       {wifiIdle, ethernetIdle},
       {ethernetIdle.name},
       {wifiIdle.name}},
      {"a Chinese name is taken as it is", {ethernetIdle, chineseUp}, {chineseUp.name}, {}},
      {"skip-listed and nameless adapters count for nothing",
       {hostOnly, {"", true, false}, ethernetIdle},
       {ethernetIdle.name},
       {}},
      {"the host's order within each side",
       {ethernetUp, chineseUp},
       {ethernetUp.name, chineseUp.name},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AdapterLists lists = sortAdapters(c.adapters);
    // Comparing vectors checks the order too, which matters because the caller takes the first
    // entry.
    EXPECT_EQ(lists.wired, c.wired);
    EXPECT_EQ(lists.wireless, c.wireless);
  }
}

}  // namespace
}  // namespace pelira
