// The bundle read back with unzip, a real reader run as a child program.

#include "app/diagnostics_bundle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/zip_writer.hpp"
#include "platform/host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_settings.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using testing::TempDir;

// Runs unzip with the given arguments and returns its raw standard output. A program that can't be
// started or a nonzero exit code marks the calling test as failed but doesn't stop it, so the
// caller may go on with an empty string.
std::string unzip(const std::vector<std::string>& args) {
  ProcessRequest request;
  request.program = "unzip";
  request.args = args;
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  request.encoding = OutputEncoding::Raw;  // bytes, not text
  auto ran = makeHostProcessRunner()->run(request);
  EXPECT_TRUE(ran.has_value());
  if (!ran) return {};
  EXPECT_EQ(ran->exitCode, 0) << ran->err;
  return ran->out;
}

TEST(ZipWriterTest, UnzipReadsEveryEntryBackByteForByte) {
  TempDir tmp;
  std::string big;
  // 100000 bytes that repeat every 251 and run through the values 0 to 250, so the entry holds
  // zero bytes and line-end bytes that a text mode reader or writer could alter.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7 % 251);
  const std::vector<ZipEntry> entries = {
      {"logs/install.log", "第一行\r\nsecond line\r\n"}, {"empty.txt", ""}, {"bin/big.dat", big}};
  auto zip = makeZip(entries);
  ASSERT_TRUE(zip.has_value()) << zip.error().message();
  testing::writeFile(tmp.path() / "t.zip", *zip);
  // -t checks the stored CRC of the entries; the helper tests the exit code, so the output can be
  // dropped.
  unzip({"-tq", tmp.file("t.zip")});
  for (const auto& entry : entries) {
    EXPECT_EQ(unzip({"-p", tmp.file("t.zip"), entry.name}), entry.bytes) << entry.name;
  }
}

// The password reaches the bundle through the settings and the token through the secrets list, so
// both ways of naming a secret are covered.
TEST(DiagnosticsBundleTest, HoldsLogsRecordMachineAndHostWithNoSecretLeft) {
  TempDir tmp;
  const std::string work = tmp.file("work");
  const Settings settings = testing::testSettings(work);
  const std::string password = settings.VmPassword;
  // A very short password could turn up by chance in unrelated text and make the searches below
  // fail.
  ASSERT_GE(password.size(), 4u);
  const std::string token = "f00dfeedcafe4242";
  testing::writeFile(tmp.path() / "work" / "install.log",
                     "2026-12-15|info|[step:initvm] login with " + password + "\n");
  testing::writeFile(tmp.path() / "work" / "install.log.1",
                     "2026-12-14|info|page at http://127.0.0.1:5555/?token=" + token + "\n");
  testing::writeFile(tmp.path() / "work" / "config.json",
                     R"({"NodeID":"n1","VmPassword":")" + password + R"("})");
  // Lies beside the collected files and is absent from the expected listing below, so taking the
  // whole folder would fail the test.
  testing::writeFile(tmp.path() / "work" / "unrelated.txt", "not collected " + token);

  testing::VmStepHost host;
  // The canned reply carries the password in its description, so masking has to reach command
  // output as well as files.
  host.runner.expect({"showvminfo", settings.VmName, "--machinereadable"}, 0,
                     "name=\"zrvm1\"\nVMState=\"running\"\ndescription=\"pw " + password + "\"\n");
  host.runner.expect({"list", "hdds"}, 0, "UUID: 1234\nLocation: /srv/vm/disk.vdi\n");
  host.runner.expect({"--version"}, 0, "7.0.18r162988\n");
  StepContext context = host.context();
  const std::string zipPath = tmp.file("out.zip");
  auto written = writeDiagnosticsBundle(
      DiagnosticsSources{.host = context,
                         .settings = settings,
                         .workDir = work,
                         .findings = nlohmann::json::array(
                             {{{"level", "warning"}, {"code", "memory"}, {"message", "内存偏少"}}}),
                         .secrets = {token}},
      zipPath);
  ASSERT_TRUE(written.has_value()) << written.error().message();

  const std::string listing = unzip({"-Z1", zipPath});
  // Compares names and order. No missing.txt is expected here, since the sources can be read.
  EXPECT_EQ(testing::splitLines(listing),
            (std::vector<std::string>{"logs/install.log", "logs/install.log.1", "config.json",
                                      "vbox/showvminfo.txt", "vbox/list-hdds.txt", "host.json",
                                      "preflight.json"}));
  for (const auto& name : testing::splitLines(listing)) {
    // Searches the unpacked bytes, because compression could hide a secret from a search of the
    // zip itself.
    const std::string bytes = unzip({"-p", zipPath, name});
    EXPECT_EQ(bytes.find(password), std::string::npos) << name << " keeps the guest password";
    EXPECT_EQ(bytes.find(token), std::string::npos) << name << " keeps the token";
  }
  // The words before the password have to survive: the password gives way to six stars and the log
  // stays readable.
  EXPECT_NE(unzip({"-p", zipPath, "logs/install.log"}).find("login with ******"),
            std::string::npos);
  EXPECT_NE(unzip({"-p", zipPath, "vbox/showvminfo.txt"}).find("VMState=\"running\""),
            std::string::npos);
  const auto facts = nlohmann::json::parse(unzip({"-p", zipPath, "host.json"}));
  // The canned reply ended in a newline, which has to be gone here.
  EXPECT_EQ(facts["virtualBoxVersion"], "7.0.18r162988");
  EXPECT_EQ(facts["adapters"]["wired"].size(), host.adapters.lists->wired.size());
  EXPECT_EQ(nlohmann::json::parse(unzip({"-p", zipPath, "preflight.json"}))[0]["code"], "memory");
}

// The work folder doesn't exist and the VirtualBox commands can't be started, yet a bundle is
// still written; the second call shows that a target in a folder that doesn't exist is an error.
TEST(DiagnosticsBundleTest, WhatCannotBeReadIsNotedNotFatal) {
  TempDir tmp;
  const Settings settings = testing::testSettings(tmp.file("missing"));
  testing::VmStepHost host;
  // Two bundles, each asking VirtualBox three things.
  for (int i = 0; i < 6; ++i) host.runner.expect(testing::unstartable());
  StepContext context = host.context();
  const std::string zipPath = tmp.file("out.zip");
  auto written = writeDiagnosticsBundle(DiagnosticsSources{.host = context,
                                                           .settings = settings,
                                                           .workDir = tmp.file("missing"),
                                                           .findings = nlohmann::json::array(),
                                                           .secrets = {}},
                                        zipPath);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  const std::string missing = unzip({"-p", zipPath, "missing.txt"});
  EXPECT_NE(missing.find("config.json: "), std::string::npos) << missing;
  // A command that can't be started still gets its entry, with a note in place of the output.
  EXPECT_NE(unzip({"-p", zipPath, "vbox/showvminfo.txt"}).find("could not run"), std::string::npos);

  auto refused = writeDiagnosticsBundle(DiagnosticsSources{.host = context,
                                                           .settings = settings,
                                                           .workDir = tmp.file("missing"),
                                                           .findings = nlohmann::json::array(),
                                                           .secrets = {}},
                                        tmp.file("no-such-dir/out.zip"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("write diagnostics "))
      << refused.error().message();
}

}  // namespace
}  // namespace pelira
