#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vbox/disk_cleanup.hpp"

namespace pelira {
namespace {

std::string listing(const std::string& name) {
  auto text = testing::readFile(std::string(PELIRA_SOURCE_DIR) + "/tests/data/vbox/hdds/" + name);
  EXPECT_FALSE(text.empty()) << "missing test data " << name;
  return text;
}

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const VMDisk kUbuntuGone{"4eca716c-8c73-42da-97fd-cfd34d266d4d",
                         "base",
                         "inaccessible",
                         "normal (base)",
                         R"(c:\Program Files\Oracle\VirtualBox\ubuntu.vdi)",
                         "VDI",
                         "8192 MBytes",
                         "disabled"};
const VMDisk kUbuntuHere{"e4368f6f-30d6-42a6-9191-94e588b3f572",
                         "base",
                         "created",
                         "normal (base)",
                         R"(c:\ubuntu.vdi)",
                         "VDI",
                         "20000 MBytes",
                         "disabled"};

VMDisk disk(std::string uuid, std::string state = {}, std::string location = {}) {
  VMDisk d;
  d.UUID = std::move(uuid);
  d.State = std::move(state);
  d.Location = std::move(location);
  return d;
}

TEST(ParseVMHDDOutput, ListingsGiveDisksInOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<VMDisk> want;
  };
  const std::string windows = listing("windows_two_disks.txt");
  const Case cases[] = {
      {"real Windows listing", windows, {kUbuntuGone, kUbuntuHere}},
      {"CR LF line endings", withCrLf(windows), {kUbuntuGone, kUbuntuHere}},
      {"last record without the closing empty line",
       windows.substr(0, windows.find_last_not_of('\n') + 1),
       {kUbuntuGone, kUbuntuHere}},
      {"empty listing", "", {}},
      {"only blank lines", "\n  \n\t\n", {}},
      {"keys before the first UUID are ignored",
       "State:          inaccessible\nLocation:       /x.vdi\n\nUUID: a\nState: created\n",
       {disk("a", "created")}},
      {"a second UUID without an empty line drops the first record",
       "UUID: a\nState: inaccessible\nLocation: /a.vdi\nUUID: b\nState: created\n\n",
       {disk("b", "created")}},
      {"several empty lines between records", "UUID: a\n\n\n\nUUID: b\n", {disk("a"), disk("b")}},
      {"unknown keys and lines without colon-blank are ignored",
       "UUID: a\nIn use by VMs:  zrvm1 (UUID: 1)\nVD: error VERR_FILE_NOT_FOUND\nState:created\n"
       "Size on disk:   2 MBytes\n",
       {disk("a")}},
      {"value split at the first colon-blank only",
       "UUID: a\nLocation:       /vms/a: b.vdi  \n",
       {disk("a", "", "/vms/a: b.vdi")}},
      {"state kept as printed",
       "UUID: a\nState:          Inaccessible\n",
       {disk("a", "Inaccessible")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseVMHDDOutput(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseVMHDDOutput, LinuxListingKeepsEveryField) {
  auto got = parseVMHDDOutput(listing("linux_running_with_child.txt"));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[1].ParentUUID, "37a0bb6b-4292-464e-b766-1e8b7101ec94");
  EXPECT_EQ((*got)[1].Type, "normal (differencing)");
  EXPECT_EQ((*got)[1].State, "locked write");
  EXPECT_EQ((*got)[2].Capacity, "0 MBytes");
  EXPECT_EQ((*got)[2].Location, "/var/lib/pelira-cloud/vmdata/zrvm1/zrvm1-disk002.vdi");
}

TEST(ParseVMHDDOutput, LineMustFitIn65536BytesWithItsLineFeed) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string fits = "Location: " + std::string(65535 - 10, 'x');  // 65535 bytes
  const std::string tooLong = fits + "x";                                // 65536 bytes
  const Case cases[] = {
      {"65535 bytes and a line feed", "UUID: a\n" + fits + "\n", true},
      {"65535 bytes at the end without a line feed", "UUID: a\n" + fits, true},
      {"65536 bytes and a line feed", "UUID: a\n" + tooLong + "\n", false},
      {"65536 bytes at the end without a line feed", "UUID: a\n" + tooLong, false},
      {"carriage return counts towards the limit", "UUID: a\n" + fits + "\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseVMHDDOutput(c.text);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.ok && got) {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].Location.size(), 65535u - 10);
    }
    if (!c.ok && !got) {
      EXPECT_TRUE(got.error().message().starts_with("error reading HDD output: "))
          << got.error().message();
    }
  }
}

}  // namespace
}  // namespace pelira
