/*
 * Builds a small folder tree that imitates the kernel's list of network interfaces and points the
 * adapter source at it, so no test depends on the machine's own network. Each interface starts as
 * a connected physical one, and a test then changes just what its case is about. The changes go
 * straight to disk, so they must be made before the source is queried.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/sysfs_network_adapters.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// One interface of the fake tree; made physical, enabled and up, then changed.
class FakeInterface {
 public:
  // Making "device" also makes the interface's own folder, which must exist before set() can write
  // files into it.
  explicit FakeInterface(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ / "device");
    set("flags", "0x1003").set("operstate", "up").set("type", "1");
  }
  // Replaces the default value and ends it with a newline, as the kernel's own files do. Returns
  // the object so that changes can be chained.
  FakeInterface& set(const std::string& file, const std::string& value) {
    testing::writeFile(dir_ / file, value + "\n");
    return *this;
  }
  // Makes an empty folder, which suits entries that matter by being there and not by their
  // content.
  FakeInterface& entry(const std::string& name) {
    fs::create_directories(dir_ / name);
    return *this;
  }
  // Takes away what marks the interface as backed by hardware; its flags and state stay as they
  // were.
  FakeInterface& noDevice() {
    fs::remove_all(dir_ / "device");
    return *this;
  }
  FakeInterface& down() { return set("operstate", "down"); }
  FakeInterface& loopback() {
    return noDevice().set("flags", "0x9").set("operstate", "unknown").set("type", "772");
  }

 private:
  fs::path dir_;
};

// A fake /sys/class/net: one folder per interface with the entries the source reads.
class SysfsTree {
 public:
  // The returned object holds only a path, so it may be dropped at once while the files stay in
  // the tree.
  FakeInterface add(const std::string& name) { return FakeInterface(temp.path() / name); }
  std::unique_ptr<NetworkAdapterSource> source() const {
    return makeSysfsNetworkAdapterSource(temp.str());
  }

  // Removed together with the tree, so the tree has to outlive the use of its sources. The tests
  // also need its path for the expected messages.
  TempDir temp;
};

TEST(SysfsNetworkAdaptersTest, PhysicalEnabledAdaptersSplitIntoWiredAndWireless) {
  SysfsTree tree;
  tree.add("wlp3s0").entry("wireless");
  tree.add("eth1");
  tree.add("enp0s31f6");
  tree.add("wlan1").entry("phy80211");
  tree.add("lo").loopback();
  tree.add("docker0").noDevice().entry("bridge");
  tree.add("veth12ab").noDevice();
  // Has the same files as eth1, so only its name can keep it out of the lists.
  tree.add("virbr0");
  tree.add("tap0").noDevice().entry("tun_flags");
  // 0x1002 differs from the default 0x1003 in the lowest bit only.
  tree.add("eno2").set("flags", "0x1002").down();  // administratively off
  tree.add("virtual0");                            // the skip words apply
  tree.add("usb-wifi0");                           // and the wireless ones

  auto lists = tree.source()->queryAdapters();
  ASSERT_TRUE(lists) << lists.error().message();
  // Sorted by name and not by creation: eth1 was added before enp0s31f6 but comes after it.
  EXPECT_THAT(lists->wired, ElementsAre("enp0s31f6", "eth1"));
  EXPECT_THAT(lists->wireless, ElementsAre("usb-wifi0", "wlan1", "wlp3s0"));
}

TEST(SysfsNetworkAdaptersTest, AnEnabledPortWithoutALinkGivesWayToAConnectedOne) {
  SysfsTree tree;
  // Only the state changes and the flags still say enabled, so it is the missing link that drops
  // this port once another adapter is connected.
  tree.add("enp0s31f6").down();  // enabled, no cable
  tree.add("wlp3s0").entry("wireless");

  auto lists = tree.source()->queryAdapters();
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_THAT(lists->wired, ElementsAre());
  EXPECT_THAT(lists->wireless, ElementsAre("wlp3s0"));
}

TEST(SysfsNetworkAdaptersTest, WirelessByEntryOrName) {
  SysfsTree tree;
  tree.add("wlp3s0").entry("wireless");
  tree.add("eth0");
  auto source = tree.source();
  EXPECT_TRUE(source->isWirelessAdapter("wlp3s0"));
  EXPECT_FALSE(source->isWirelessAdapter("eth0"));
  // No such folder exists in the tree, so this is decided by the words in the name alone.
  EXPECT_TRUE(source->isWirelessAdapter("Intel(R) Wi-Fi 6 AX201"));
  // A name that leads out of the folder does not count as the interface it ends with.
  EXPECT_FALSE(source->isWirelessAdapter("../wlp3s0"));
  EXPECT_FALSE(source->isWirelessAdapter("absent0"));
}

TEST(SysfsNetworkAdaptersTest, FallbackTakesTheFirstConnectedInterfaceEvenWithoutDevice) {
  SysfsTree tree;
  // In a container the only interface is a veth pair end named eth0.
  tree.add("lo").loopback();
  tree.add("docker0").noDevice().entry("bridge");
  tree.add("eth0").noDevice();
  tree.add("eth1").noDevice().down();
  auto source = tree.source();
  auto lists = source->queryAdapters();
  ASSERT_TRUE(lists);
  EXPECT_THAT(lists->wired, IsEmpty());
  // docker0 is up and sorts before eth0 but is passed over, so being connected is not enough. The
  // lists stay empty because nothing here has a device.
  EXPECT_EQ(source->detectNicFallback(), std::string("eth0"));
}

TEST(SysfsNetworkAdaptersTest, FailuresNameTheFolder) {
  SysfsTree tree;
  tree.add("eth0").down();
  // The interface exists but is down. Unlike the lists, the fallback has no use for an unconnected
  // one and returns an error.
  EXPECT_EQ(tree.source()->detectNicFallback().error().message(),
            "no connected interface in " + tree.temp.str());

  auto missing = makeSysfsNetworkAdapterSource(tree.temp.file("absent"));
  auto lists = missing->queryAdapters();
  ASSERT_FALSE(lists);
  // Only the start is compared, since the reason after it comes from the system.
  EXPECT_THAT(lists.error().message(),
              ::testing::StartsWith("list network interfaces in " + tree.temp.file("absent")));
}

}  // namespace
}  // namespace pelira
