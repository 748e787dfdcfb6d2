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
  for (const char* name : {"Realtek PCIe GbE Family Controller", "wlp3s0", "Ethernet 2"}) {
    EXPECT_FALSE(isWirelessName(name)) << name;
  }
}

// Real `netsh interface show interface` layout: columns padded with blanks, CR LF.
constexpr const char* kHeader =
    "\r\n"
    "Admin State    State          Type             Interface Name\r\n"
    "-------------------------------------------------------------------------\r\n";

TEST(ParseNetshInterfacesTest, FirstEnabledConnectedNameTheSkipListLetsThrough) {
  struct Case {
    std::string name;
    std::string rows;
    Result<std::string> expected;
  };
  const auto none = std::unexpected(Error("no connected interface from netsh"));
  const std::vector<Case> cases = {
      {"name with a blank", "Enabled        Connected      Dedicated        Ethernet 2\r\n",
       std::string("Ethernet 2")},
      {"blanks inside the name collapse", "Enabled  Connected  Dedicated  Wi-Fi   Direct\tLink\r\n",
       std::string("Wi-Fi Direct Link")},
      {"disconnected and disabled rows are passed over",
       "Enabled        Disconnected   Dedicated        Ethernet\r\n"
       "Disabled       Connected      Dedicated        Ethernet 3\r\n"
       "Enabled        Connected      Dedicated        WLAN\r\n",
       std::string("WLAN")},
      {"skip words in any case",
       "Enabled        Connected      Dedicated        VirtualBox Host-Only Network\r\n"
       "Enabled        Connected      Dedicated        vEthernet (LOOPBACK)\r\n"
       "ENABLED        CONNECTED      Dedicated        Ethernet\r\n",
       std::string("Ethernet")},
      {"too few columns", "Enabled        Connected      Dedicated\r\n", none},
      {"other language", "已启用         已连接         专用             以太网\r\n", none},
      {"nothing", "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseNetshInterfaces(kHeader + c.rows + "\r\n"), c.expected);
  }
  EXPECT_EQ(parseNetshInterfaces("Enabled Connected Dedicated Ethernet"), std::string("Ethernet"));
}

}  // namespace
}  // namespace pelira
