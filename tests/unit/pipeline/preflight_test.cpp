/*
 * Checks which findings the preflight reports for a machine and which requests it sends to the
 * image host on the way. The fixture starts as a machine that passes: fakes give disk, memory,
 * virtualisation and process answers, and a loopback server serves a manifest and two image parts.
 * A test changes some of these members and calls run(), which hands them to runPreflight. Answers
 * from the image host outlive a run, so tests that look at requests replace the ImageHostAnswers
 * or move the fake clock on. The last tests cover parallel size requests and version parsing
 * without the fixture.
 */
#include "pipeline/preflight/preflight.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/image_journal.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/preflight/vbox_version.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_process_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

using ::testing::ElementsAre;
using testing::FakeProcessRunner;
using testing::FakeSystemInfo;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::TempDir;

// Names the image first and then its parts in order. The manifest holds no lengths, which is why
// the preflight has to ask the image host for the size of the parts.
constexpr const char* kManifest =
    "00000000000000000000000000000000 zrvm1.ova\n"
    "11111111111111111111111111111111 zrvm1.ova.1\n"
    "22222222222222222222222222222222 zrvm1.ova.2\n";

// The 64-bit type matters: 16 * kGB would overflow a 32-bit int.
constexpr std::uint64_t kGB = std::uint64_t{1} << 30;

class FakeHostFacts final : public HostFacts {
 public:
  Result<std::uint64_t> physicalMemoryBytes() override { return memory; }
  Result<Virtualization> virtualization() override { return virt; }
  // An unset readOnly means that any folder can be written. It is tested first because calling an
  // empty std::function throws.
  bool canCreateIn(const std::string& path) override { return !readOnly || !readOnly(path); }

  std::uint64_t memory = 16 * kGB;
  Virtualization virt{.available = true, .hypervisorPresent = false};
  std::function<bool(const std::string&)> readOnly;
};

// Keeps the order of the findings, so comparing the result with a list also catches an extra,
// missing or moved finding.
std::vector<std::string> codes(const std::vector<PreflightFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.level + ":" + f.code);
  return out;
}

// Members are open: the rule cases arrange them from outside.
class PreflightTest : public ::testing::Test {
 public:
  // Neither the working folder nor the storage folder is created here; only their parent exists.
  // VBoxManagePath names a missing file, which stands for a PC without VirtualBox and gives no
  // finding.
  PreflightTest() {
    // Two parts of 1000 bytes, written into their place in an image of 2000 bytes.
    const std::string part(1000, 'x');
    server.serveBytes("/iso/zrvm1.ova.1", part);
    server.serveBytes("/iso/zrvm1.ova.2", part);
    server.serveBytes("/iso/zrvm1.ova.md5", kManifest);
    settings.DefaultAppPath = dir.file("app");
    settings.ImageBaseURL = server.url("/iso");
    settings.ManifestName = "zrvm1.ova.md5";
    settings.ImageName = "zrvm1.ova";
    settings.VBoxManagePath = dir.file("no-VBoxManage");
    input = {.appPath = dir.file("app"), .vmDiskPath = dir.file("data"), .vmDiskSizeGB = "20"};
  }

  // The host is put together anew on each call, so members changed between two runs take effect.
  // What imageHost has learned stays until it is replaced or its answers expire.
  std::vector<PreflightFinding> run() {
    PreflightHost host{.system = system,
                       .facts = facts,
                       .runner = runner,
                       .download = download,
                       .imageHost = *imageHost};
    return runPreflight(input, host, settings);
  }

  // Serves part 2 without a length, as a chunked answer.
  void chunkedSecondPart() {
    // Takes the place of the answer set in the constructor. A chunked answer carries no
    // Content-Length, so the size of this part stays unknown to a caller that asks for headers.
    server.handle("/iso/zrvm1.ova.2", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t, httplib::DataSink& sink) {
                                         const std::string part(1000, 'x');
                                         sink.write(part.data(), part.size());
                                         sink.done();
                                         return true;
                                       });
    });
  }

  // The methods and paths the image host was asked, in no particular order.
  std::multiset<std::string> asked() const {
    // A multiset keeps duplicates, so a path asked twice shows up as a difference. The order is
    // left open because the sizes are asked in parallel.
    std::multiset<std::string> out;
    for (const auto& r : server.requests()) out.insert(r.method + " " + r.path);
    return out;
  }

  // A VBoxManage that answers --version with `out`.
  void installedVirtualBox(const std::string& out) {
    // An empty file is enough: it has to exist, while the answer comes from the fake runner. One
    // call is queued here, and a test can check with pending() that it was used.
    testing::writeFile(dir.file("VBoxManage"), "");
    settings.VBoxManagePath = dir.file("VBoxManage");
    runner.expect({"--version"}, 0, out);
  }

  TempDir dir;
  LoopbackServer server;
  FakeSystemInfo system;
  FakeHostFacts facts;
  FakeProcessRunner runner;
  DownloadSettings download;
  testing::FakeClock clock;
  // Built from clock, which must therefore be declared above it. Held by pointer so that a test
  // can swap in a new one that remembers nothing.
  std::unique_ptr<ImageHostAnswers> imageHost = std::make_unique<ImageHostAnswers>(clock);
  Settings settings;
  PreflightInput input;
};

TEST_F(PreflightTest, AWellSuitedMachineHasNoFindingsAndNothingIsCreated) {
  EXPECT_THAT(run(), ElementsAre());
  EXPECT_FALSE(pelira::testing::utf8fs::exists(dir.file("app")));
  EXPECT_FALSE(pelira::testing::utf8fs::exists(dir.file("data")));
  // Space was looked up where the folders will land: their nearest existing folder.
  EXPECT_THAT(system.freeQueriedFor, ElementsAre(dir.str(), dir.str()));
}

TEST_F(PreflightTest, EachRuleTripsOnItsOwnFixture) {
  struct Case {
    const char* name;
    std::function<void(PreflightTest&)> arrange;
    std::vector<std::string> want;
  };
  // A case names the complete list of findings, so it also shows that no other rule trips. The
  // limits are met closely: 4 GB less 180 MB still warns about memory, and 7.0.8 is too old while
  // 7.0.10 passes, which a comparison as text would get the wrong way round.
  const Case cases[] = {
      {"the working folder cannot be written",
       [](PreflightTest& t) {
         // The folder "locked" exists but "locked/app" does not. The predicate matches "locked"
         // alone, so the finding appears only if the nearest existing folder is the one tested.
         pelira::testing::utf8fs::create_directories(t.dir.file("locked"));
         t.input.appPath = t.dir.file("locked/app");
         t.facts.readOnly = [&t](const std::string& p) { return p == t.dir.file("locked"); };
       },
       {"error:work-folder"}},
      {"the storage folder lies under a file",
       [](PreflightTest& t) {
         // No folder can ever be made below a plain file, so this is an error without readOnly
         // being set.
         testing::writeFile(t.dir.file("plain"), "x");
         t.input.vmDiskPath = t.dir.file("plain/data");
       },
       {"error:storage-folder"}},
      {"the data disk can never fit on the volume",
       [](PreflightTest& t) {
         // 900 GB exceeds the 100 GB of the whole volume, so freeing space would not help and even
         // a growing disk is an error.
         t.system.total = 100 * kGB;
         t.input.vmDiskSizeGB = "900";
       },
       {"error:disk-space"}},
      {"a pre-allocated disk beyond the free space",
       [](PreflightTest& t) {
         // 20 GB are asked for and 10 GB are free. Pre-allocation needs the space at once, hence
         // an error; the growing disk further down has the same numbers and gets a warning.
         t.system.free = 10 * kGB;
         t.input.preFormat = true;
       },
       {"error:disk-space"}},
      {"the same on the re-run of a recorded installation",
       [](PreflightTest& t) {
         // The record in the working folder marks the re-run. The existing data disk may be what
         // took the space, so the same 20 GB against 10 GB gives no finding.
         testing::writeFile(t.dir.file("app/config.json"), "{}");
         t.system.free = 10 * kGB;
         t.input.preFormat = true;
       },
       {}},
      {"a growing disk beyond the free space",
       [](PreflightTest& t) { t.system.free = 10 * kGB; },
       {"warning:disk-space-growing"}},
      {"the image may not fit",
       [](PreflightTest& t) {
         // One byte short of the 1000 + 1000 bytes of the two parts. Size "0" keeps the data disk
         // out of the sum.
         t.system.free = 1999;
         t.input.vmDiskSizeGB = "0";
       },
       {"warning:image-space"}},
      {"the parts need no room beside the image",
       [](PreflightTest& t) {
         // Exactly the size of the image. If the parts were stored beside it, 4000 bytes would be
         // needed and this would warn.
         t.system.free = 2000;
         t.input.vmDiskSizeGB = "0";
       },
       {}},
      {"what an earlier run left counts as room",
       [](PreflightTest& t) {
         // 1500 bytes already on disk plus 500 free make the 2000 the image needs.
         pelira::testing::utf8fs::create_directories(t.dir.file("app/vmimage"));
         testing::writeFile(t.dir.file("app/vmimage/zrvm1.ova"), std::string(1500, 'x'));
         t.system.free = 500;
         t.input.vmDiskSizeGB = "0";
       },
       {}},
      {"a part whose size is not told is not counted",
       [](PreflightTest& t) {
         // The known part needs 1000 of the 2000 free bytes, so there is no space warning, just
         // the one about the unknown size.
         t.chunkedSecondPart();
         t.system.free = 2000;
         t.input.vmDiskSizeGB = "0";
       },
       {"warning:image-size-unknown"}},
      {"too little memory", [](PreflightTest& t) { t.facts.memory = 2 * kGB; }, {"warning:memory"}},
      {"a 4 GB PC's memory as it reports it",
       [](PreflightTest& t) { t.facts.memory = 4 * kGB - 180 * (kGB >> 10); },
       {"warning:memory"}},
      {"no hardware virtualisation",
       [](PreflightTest& t) { t.facts.virt = {.available = false, .hypervisorPresent = false}; },
       {"error:virtualization"}},
      {"a hypervisor holds it",
       [](PreflightTest& t) { t.facts.virt = {.available = false, .hypervisorPresent = true}; },
       {"warning:virtualization-held"}},
      {"VirtualBox too old",
       [](PreflightTest& t) { t.installedVirtualBox("7.0.8r156879\n"); },
       {"error:virtualbox-too-old"}},
      {"VirtualBox just new enough",
       [](PreflightTest& t) { t.installedVirtualBox("7.0.10r158379\n"); },
       {}},
      {"VirtualBox says no version",
       [](PreflightTest& t) { t.installedVirtualBox("oops\n"); },
       {"warning:virtualbox-version-unknown"}},
      {"the image host does not answer",
       [](PreflightTest& t) { t.settings.ImageBaseURL = t.server.url("/missing"); },
       {"error:image-host"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreflightTest& t = *this;
    // All cases share one fixture, so whatever a case may have changed is put back before the next
    // one. A new case that touches something else needs its reset here too.
    t.system = FakeSystemInfo();
    t.facts = FakeHostFacts();
    t.settings.ImageBaseURL = server.url("/iso");
    t.settings.VBoxManagePath = dir.file("no-VBoxManage");
    t.input = {.appPath = dir.file("app"), .vmDiskPath = dir.file("data"), .vmDiskSizeGB = "20"};
    // Remembered sizes would otherwise hide the changed server answers from the cases that follow.
    t.imageHost = std::make_unique<ImageHostAnswers>(clock);
    // Removes the record and the partial image of earlier cases, both of which change the outcome
    // of the space checks.
    pelira::testing::utf8fs::remove_all(dir.file("app"));
    // Undoes chunkedSecondPart(), which leaves part 2 without a length.
    server.serveBytes("/iso/zrvm1.ova.2", std::string(1000, 'x'));
    c.arrange(t);
    const auto findings = run();
    EXPECT_EQ(codes(findings), c.want);
    for (const auto& f : findings) EXPECT_FALSE(f.message.empty());
  }
  // The three VirtualBox cases queue one --version call each; none may be left unused.
  EXPECT_EQ(runner.pending(), 0u);
}

TEST_F(PreflightTest, TheMessagesNameWhatWasFoundAndWhatIsNeeded) {
  installedVirtualBox("6.1.50r161033\n");
  facts.virt = {.available = false, .hypervisorPresent = false};
  system.total = 100 * kGB;
  input.vmDiskSizeGB = "900";
  const auto findings = run();
  // The order matters below, where findings are picked by index, and the assertion stops the test
  // before an index could run past the end.
  ASSERT_EQ(codes(findings), (std::vector<std::string>{"error:disk-space", "error:virtualization",
                                                       "error:virtualbox-too-old"}));
  EXPECT_EQ(findings[0].message,
            "存储目录所在磁盘容量不足：数据盘需要 900 GB，整个磁盘只有 100.0 GB，"
            "请减小磁盘大小或换一个目录");
  EXPECT_THAT(findings[2].message, HasSubstr("6.1.50"));
  EXPECT_THAT(findings[2].message, HasSubstr("7.0.10"));
  // Every error at once, one a line.
  EXPECT_EQ(preflightRefusal(findings), std::string("安装前检查未通过：\n") + findings[0].message +
                                            "\n" + findings[1].message + "\n" +
                                            findings[2].message);
  EXPECT_TRUE(hasPreflightError(findings));

  // Warnings alone are no refusal.
  const std::vector<PreflightFinding> warnings{{"warning", "memory", "内存偏少"}};
  // The form can thus show a warning without blocking the installation.
  EXPECT_FALSE(hasPreflightError(warnings));
}

// The form checks on every pause in typing and the install checks again: the image host is
// asked once for the session, with HEAD, and never for what is already on disk.
TEST_F(PreflightTest, TheImageHostIsAskedOnceAndNotForWhatIsOnDisk) {
  // One GET for the manifest, then a HEAD for each part. The image itself is listed in the
  // manifest but not asked for.
  const std::multiset<std::string> round{"GET /iso/zrvm1.ova.md5", "HEAD /iso/zrvm1.ova.1",
                                         "HEAD /iso/zrvm1.ova.2"};
  for (int i = 0; i < 3; ++i) EXPECT_THAT(run(), ElementsAre());
  EXPECT_EQ(asked(), round);

  // Answers are kept a while only; a failure is never kept.
  clock.advance(ImageHostAnswers::kLifetime);
  // Advancing by exactly kLifetime was already enough: the full round is asked again below. At the
  // wrong address the manifest request fails, and without a manifest there are no part names to
  // ask for.
  server.clearRequests();
  settings.ImageBaseURL = server.url("/missing");
  EXPECT_EQ(codes(run()), std::vector<std::string>{"error:image-host"});
  settings.ImageBaseURL = server.url("/iso");
  EXPECT_THAT(run(), ElementsAre());
  EXPECT_EQ(asked(),
            (std::multiset<std::string>{"GET /missing/zrvm1.ova.md5", "GET /iso/zrvm1.ova.md5",
                                        "HEAD /iso/zrvm1.ova.1", "HEAD /iso/zrvm1.ova.2"}));

  // A part the unfinished image's journal holds as verified is not asked for; a whole
  // verified image needs no part at all.
  pelira::testing::utf8fs::create_directories(dir.file("app/vmimage"));
  {
    // The inner block closes the journal before the preflight runs. It is opened with the identity
    // of the same manifest text that the server hands out, so it belongs to this image.
    auto manifest = parseManifestText(kManifest);
    ASSERT_TRUE(manifest);
    auto journal =
        ImageJournal::open(dir.file("app/vmimage/zrvm1.ova.journal"), imageIdentity(*manifest));
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->recordVerified(0, 1000));
  }
  // With the old object the sizes would still be remembered, and no request would show what the
  // journal saves.
  imageHost = std::make_unique<ImageHostAnswers>(clock);
  server.clearRequests();
  EXPECT_THAT(run(), ElementsAre());
  EXPECT_EQ(asked(),
            (std::multiset<std::string>{"GET /iso/zrvm1.ova.md5", "HEAD /iso/zrvm1.ova.2"}));

  pelira::testing::utf8fs::remove(dir.file("app/vmimage/zrvm1.ova.journal"));
  // The full 2000 bytes together with the .finished marker stand for a whole verified image. The
  // manifest is still fetched, but no HEAD follows.
  testing::writeFile(dir.file("app/vmimage/zrvm1.ova"), std::string(2000, 'x'));
  testing::writeFile(dir.file("app/vmimage/.finished"), "");
  imageHost = std::make_unique<ImageHostAnswers>(clock);
  server.clearRequests();
  EXPECT_THAT(run(), ElementsAre());
  EXPECT_EQ(asked(), std::multiset<std::string>{"GET /iso/zrvm1.ova.md5"});
}

TEST(ImageHostAnswersTest, SizesAreAskedAllAtOnceAFewAtATime) {
  LoopbackServer server;
  testing::Gate gate;
  std::vector<std::string> names;
  // Six names have to exceed kParallelRequests: with fewer, the wait below would never be met, and
  // with exactly as many the limit would not be tested.
  for (int i = 1; i <= 6; ++i) {
    names.push_back("zrvm1.ova." + std::to_string(i));
    server.handle("/iso/" + names.back(), [&gate](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content(std::string(10, 'x'), "application/octet-stream");
    });
  }
  testing::FakeClock clock;
  ImageHostAnswers host(clock);
  // sizes() blocks until the answers are in, and the gate opens only later on this thread, so the
  // call needs a thread of its own. With a deferred launch it would not start before get(), and
  // the wait for requests in flight would hang.
  auto asking = std::async(std::launch::async, [&] {
    return host.sizes(server.url("/iso"), names, clock.now() + std::chrono::seconds(30), {});
  });
  // Held at the gate, as many are in flight as the limit allows.
  server.waitForInFlight(ImageHostAnswers::kParallelRequests);
  gate.release();
  const auto sizes = asking.get();
  // Read after all six are done, so it shows that the limit was reached and also never passed
  // while the rest followed.
  EXPECT_EQ(server.maxInFlight(), ImageHostAnswers::kParallelRequests);
  ASSERT_EQ(sizes.size(), names.size());
  for (const auto& [name, size] : sizes) {
    // Two layers are checked: the result says whether the request succeeded, the optional inside
    // it whether a length was told.
    ASSERT_TRUE(size) << name << ": " << size.error().message();
    EXPECT_EQ(*size, std::optional<std::uint64_t>(10)) << name;
  }
}

TEST(VBoxVersion, ParsesTheToolsOwnLine) {
  // Three numbers are required, so "7.0" gives nothing. What follows the third, such as "r162988"
  // or "_RC1r164000", is ignored.
  const std::pair<const char*, std::optional<VBoxVersion>> cases[] = {
      {"7.0.18r162988\n", VBoxVersion{7, 0, 18}},
      {"6.1.20r143896", VBoxVersion{6, 1, 20}},
      {"7.1.0_RC1r164000\n", VBoxVersion{7, 1, 0}},
      {"7.0", std::nullopt},
      {"WARNING: The vboxdrv kernel module is not loaded.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseVBoxVersion(text), want) << text;
  // The numbers are compared from left to right: 7.1.0 passes although its last number is 0,
  // because the middle one decides first.
  EXPECT_LT((VBoxVersion{7, 0, 9}), kOldestGuestExeVersion);
  EXPECT_GE((VBoxVersion{7, 1, 0}), kOldestGuestExeVersion);
}

}  // namespace
}  // namespace pelira
