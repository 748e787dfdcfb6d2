#include "pipeline/guest_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/guest_script/guest_script.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Base64Lines, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg==\n"},
      {"fo", "Zm8=\n"},
      {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"},
      {"fooba", "Zm9vYmE=\n"},
      {"foobar", "Zm9vYmFy\n"},
      {std::string("\0\xff\xfe", 3), "AP/+\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64Lines(in), want) << in;
}

TEST(EscapeSingleQuoted, EachQuoteBecomesCloseDoubleQuotedReopen) {
  EXPECT_EQ(escapeSingleQuoted("ruvabc"), "ruvabc");
  EXPECT_EQ(escapeSingleQuoted("a'b''"), "a'\"'\"'b'\"'\"''\"'\"'");
  EXPECT_EQ(escapeSingleQuoted("$(x) \"y\" \\n"), "$(x) \"y\" \\n");
}

TEST(FillGuestScript, EveryPlaceholderBecomesOneQuotedWord) {
  EXPECT_EQ(fillGuestScript("A=__NODEID__\nB=__NODEID__x\n", "ruv1"), "A='ruv1'\nB='ruv1'x\n");
  EXPECT_EQ(fillGuestScript("A=__NODEID__\n", "r'v; rm -rf /"), "A='r'\"'\"'v; rm -rf /'\n");
  EXPECT_EQ(fillGuestScript("no placeholder", "ruv1"), "no placeholder");
  EXPECT_EQ(fillGuestScript("__NODEID", "ruv1"), "__NODEID");
}

TEST(BuildInstallCommand, SevenLinesAroundTheEncodedScript) {
  // "X='ruv1'\n" in Base64 is "WD0ncnV2MScK".
  EXPECT_EQ(buildInstallCommand("X=__NODEID__\n", "ruv1"),
            "set -e\n"
            "mkdir -p /opt/.ruv/scripts\n"
            "cat <<'QREOF' | base64 -d > /opt/.ruv/scripts/win_vm_init.sh\n"
            "WD0ncnV2MScK\n"
            "QREOF\n"
            "chmod +x /opt/.ruv/scripts/win_vm_init.sh\n"
            "printf '%s\\n' 'ruv1' > /etc/.zorvane-id\n"
            "/opt/.ruv/scripts/win_vm_init.sh >/var/log/win_vm_init.log 2>&1");
}

TEST(BuildInstallCommand, IdentifierIsEscapedForTheIdentityFile) {
  const std::string command = buildInstallCommand("X=__NODEID__\n", "ab'c");
  EXPECT_THAT(command, HasSubstr("\nprintf '%s\\n' 'ab'\"'\"'c' > /etc/.zorvane-id\n"));
}

TEST(BuildInstallCommand, LongScriptSpansManyLinesAndEndsBeforeTheMarker) {
  const std::string command = buildInstallCommand(guestInitScriptTemplate(), "ruv1");
  const auto open = command.find("<<'QREOF' | base64 -d > /opt/.ruv/scripts/win_vm_init.sh\n");
  const auto close = command.find("\nQREOF\n");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  EXPECT_GT(std::count(command.begin() + open, command.begin() + close, '\n'), 10);
  EXPECT_EQ(command.find("QREOF", close + 7), std::string::npos) << "the end word occurs once";
}

TEST(GuestScriptTemplate, CompiledInByteForByte) {
  const std::string onDisk =
      testing::readFile(PELIRA_SOURCE_DIR "/src/pipeline/guest_script/win_vm_init.sh");
  ASSERT_FALSE(onDisk.empty());
  EXPECT_EQ(guestInitScriptTemplate(), onDisk);
  EXPECT_THAT(std::string(guestInitScriptTemplate()), StartsWith("#!/bin/bash\n"));
}

TEST(GuestScriptTemplate, PlaceholderOnlyInTheAssignment) {
  const std::string script(guestInitScriptTemplate());
  const auto at = script.find(kNodeIdPlaceholder);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(script.find(kNodeIdPlaceholder, at + 1), std::string::npos);
  EXPECT_THAT(script, HasSubstr("\nNODEID=__NODEID__\n"));
  EXPECT_THAT(script, HasSubstr("\nINIT_DONE_MARK_FILE=\"/etc/.win-vm-init-done\"\n"));
}

}  // namespace
}  // namespace pelira
