/*
 * Runs EnsureVmImageReady against a loopback HTTP server and a work folder on disk, then compares
 * the result, the files left behind and the requests the server saw. A test publishes a manifest
 * of MD5 sums with an image or its numbered parts, runs the step, and often runs it again to see
 * what an earlier run left usable. That leftover state is the image file, its ".journal" and the
 * ".finished" marker, so what a second run downloads depends on how the first one ended. Recorded
 * requests add up across runs, so tests that count a later run's downloads clear them first.
 */
#include "pipeline/steps/3_vm_image.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_step_fixture.hpp"
#include "net/download.hpp"
#include "pipeline/image_host_answers.hpp"
#include "pipeline/image_parts.hpp"
#include "support/host_expectations.hpp"
#include "support/std_regex_matchers.hpp"
#include "support/unicode.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using ::testing::ElementsAre;
using testing::Gate;
using ::testing::HasSubstr;
using testing::ImageStepTest;
using testing::md5Hex;
using testing::readFile;
using ::testing::StartsWith;
using testing::writeFile;

namespace fs = pelira::testing::utf8fs;

using VmImageStep = ImageStepTest;

// The "(k/N)" counters of the part lines, sorted.
std::vector<int> partCounters(const std::vector<std::string>& messages) {
  std::vector<int> out;
  // Captures k alone and is anchored at the end of the line, so "downloaded part zrvm1.ova.4
  // (7/10)" gives 7 and lines without a counter are passed over.
  static const std::regex counter(R"(\((\d+)/\d+\)$)");
  for (const auto& m : messages) {
    std::smatch match;
    if (std::regex_search(m, match, counter)) out.push_back(std::stoi(match[1]));
  }
  // Parts finish in no fixed order; sorting lets the result be compared with oneTo(n), which also
  // exposes a counter that was skipped or given twice.
  std::sort(out.begin(), out.end());
  return out;
}

// GET requests of path: the step may ask a part's size with HEAD besides.
int getsOf(const testing::LoopbackServer& server, const std::string& path) {
  int n = 0;
  for (const auto& r : server.requests()) n += r.method == "GET" && r.path == path;
  return n;
}

// The Range header of each GET of a part, by path; "" where there was none.
std::map<std::string, std::string> rangesAsked(const testing::LoopbackServer& server) {
  std::map<std::string, std::string> ranges;
  for (const auto& r : server.requests()) {
    // HEAD requests and the manifest, whose name ends in ".md5", are left out, so a test can
    // compare the whole map with the parts it expects to be fetched.
    if (r.method != "GET" || r.path.ends_with(".md5")) continue;
    auto range = r.headers.find("Range");
    // A second GET of the same path overwrites the first, so the map shows the last Range asked;
    // getsOf is the one to use for repeats.
    ranges[r.path] = range == r.headers.end() ? "" : range->second;
  }
  return ranges;
}

std::vector<int> oneTo(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i + 1;
  return v;
}

// The manifest's main entry may name another file than the local one: whole-image.ova is what is
// requested, while the result is stored under kImage.
TEST_F(VmImageStep, WholeImageIsFetchedFromTheMainEntrysName) {
  const std::string image = partBytes(0, 70000);
  publishFile("whole-image.ova", image);
  publishManifest(md5Hex(image) + " whole-image.ova\n");
  auto opts = options();
  // Extra slashes at the end of the base URL must collapse into one; the messages below expect
  // exactly server.url("/iso/") before the file name.
  opts.ImageBaseURL += "//";

  auto result = EnsureVmImageReady(opts, ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->ImagePath, work(kImage));
  EXPECT_EQ(readFile(work(kImage)), image);
  EXPECT_TRUE(workHas(".finished"));
  EXPECT_FALSE(workHas(kManifest));
  EXPECT_THAT(stepMessages(),
              ElementsAre("vm image step started",
                          "downloading manifest from " + server.url("/iso/") + kManifest,
                          "downloading VM image " + server.url("/iso/whole-image.ova"),
                          "vm image step finished"));
}

TEST_F(VmImageStep, MatchingImageOnDiskIsKeptWithoutDownload) {
  const std::string image = partBytes(0, 5000);
  std::string upper = md5Hex(image);
  // Puts the manifest's digest in capitals; the step must still find it equal to the one it
  // computes, or it would download an image it already has.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  publishManifest(upper + " " + kImage + "\n");
  writeFile(work(kImage), image);

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
  EXPECT_TRUE(workHas(".finished"));
  EXPECT_FALSE(workHas(kManifest));
  EXPECT_THAT(
      stepMessages(),
      ElementsAre("vm image step started", StartsWith("downloading manifest from "),
                  "existing VM image matches manifest, skip download", "vm image step finished"));
}

TEST_F(VmImageStep, DifferentImageOnDiskIsReplaced) {
  const std::string image = partBytes(1, 5000);
  publishFile(kImage, image);
  publishManifest(md5Hex(image) + " " + kImage + "\n");
  writeFile(work(kImage), "an older image");
  // The marker of an earlier run must not spare the old image: its MD5 is checked against the
  // manifest even though ".finished" is there.
  writeFile(work(".finished"), "");

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  EXPECT_THAT(stepMessages(),
              ::testing::Contains("VM image md5 mismatch, expect " + md5Hex(image) + " got " +
                                  md5Hex("an older image") + ", redownloading"));
}

TEST_F(VmImageStep, WrongSingleImageLeavesNeitherImageNorMarker) {
  publishFile(kImage, "corrupted in transit");
  publishManifest(md5Hex("the real image") + " " + kImage + "\n");

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download vm image: md5 mismatch, expect " +
                                          md5Hex("the real image") + " got " +
                                          md5Hex("corrupted in transit"));
  EXPECT_FALSE(workHas(kImage));
  EXPECT_FALSE(workHas(".finished"));
  EXPECT_FALSE(workHas(kManifest));
}

TEST_F(VmImageStep, UnavailableManifestLeavesImageAndMarkerAlone) {
  // No manifest is published, so the server answers 404. Without a manifest there is nothing to
  // judge the existing image by, and both it and its marker have to survive.
  writeFile(work(kImage), "image of an earlier run");
  writeFile(work(".finished"), "");
  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  // An error page is not taken for a manifest (it would condemn the image on disk).
  EXPECT_EQ(result.error().message(), "download manifest: Get \"" + server.url("/iso/") +
                                          kManifest + "\": unexpected HTTP status 404");
  EXPECT_EQ(readFile(work(kImage)), "image of an earlier run");
  EXPECT_TRUE(workHas(".finished"));
  EXPECT_FALSE(workHas(kManifest));
}

TEST_F(VmImageStep, AManifestPastItsCapIsCutOffAndLeavesNothing) {
  // The first line is a well-formed entry of 43 bytes (32 digits, a space, 9 characters of name, a
  // newline) and the filler adds a full cap, so the body is 43 bytes too long. The text up to the
  // cap would still hold that entry, yet the step fails instead of using it.
  publishManifest(md5Hex("x") + " zrvm1.ova\n" + std::string(kMaxManifestBytes, '#'));
  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download manifest: Get \"" + server.url("/iso/") +
                                          kManifest + "\": body larger than 1048576 bytes");
  EXPECT_FALSE(workHas(kManifest));
}

TEST_F(VmImageStep, MarkerWithoutImageIsRemovedFirst) {
  writeFile(work(".finished"), "");
  // The run fails for want of a manifest, and still the marker has to go: a ".finished" with no
  // image beside it would claim a result that does not exist.
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));
  EXPECT_FALSE(workHas(".finished"));
}

TEST_F(VmImageStep, InvalidManifestFailsBeforeAnyPart) {
  publishFile("x.ova.1", "p");
  // The slash in sub/x.ova.1 is what makes the entry invalid. The one request counted below is the
  // manifest's, so the bad entry is found before a download begins.
  publishManifest("m x.ova\n" + md5Hex("p") + " sub/x.ova.1\n");
  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "parse manifest: invalid part entry \"sub/x.ova.1\": not a plain file name");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(workHas(kManifest));
}

TEST_F(VmImageStep, EmptyWorkDirIsRefused) {
  auto opts = options();
  opts.ImageWorkDir = "";
  auto result = EnsureVmImageReady(opts, ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "create temp dir: dir path is empty");
}

TEST_F(VmImageStep, PartsAreJoinedInSuffixOrderAndRemoved) {
  const std::string image = publishParts(3, 40000);
  // The same parts listed 3, 1, 2.
  std::string listed;
  // Neither the order of the lines nor the place of the main entry, which comes last here, may
  // matter: the image has to be 1, 2, 3 by suffix.
  for (int i : {3, 1, 2}) listed += md5Hex(partBytes(i, 40000)) + " " + partName(i) + "\n";
  publishManifest(listed + md5Hex(image) + " " + kImage + "\n");
  auto opts = options();
  opts.Logger = nullptr;  // the step runs without a log as well

  auto result = EnsureVmImageReady(opts, ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(workHas(partName(i)));
  EXPECT_FALSE(workHas(kManifest));
  EXPECT_TRUE(workHas(".finished"));
}

TEST_F(VmImageStep, FailedPartDoesNotStopTheOthersAndTheNextRunResumes) {
  // Ten parts, so that a suffix has two digits: sorted as text, .10 would come between .1 and .2
  // and the final image would be wrong.
  const std::string image = publishParts(10, 30000);
  const std::string goodPart4 = partBytes(4, 30000);
  const std::string badPart4(goodPart4.size(), 'x');  // as long: the parts after it fit
  publishFile(partName(4), badPart4);

  auto first = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "download part " + partName(4) + ": md5 mismatch, expect " +
                                         md5Hex(goodPart4) + " got " + md5Hex(badPart4));
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(getsOf(server, isoPath(partName(i))), 1) << i;
  EXPECT_FALSE(workHas(kManifest));
  // The verified parts stay in the image, which the journal says is unfinished.
  EXPECT_TRUE(workHas(std::string(kImage) + ".journal"));
  EXPECT_FALSE(workHas(".finished"));
  auto firstMessages = stepMessages();
  // The counter counts finished parts and is not the part's number: with part 4 failed, the other
  // nine show 1 to 9.
  EXPECT_EQ(partCounters(firstMessages), oneTo(9));
  EXPECT_EQ(
      std::count(firstMessages.begin(), firstMessages.end(), "downloading part " + partName(4)), 1);

  publishFile(partName(4), goodPart4);
  server.clearRequests();
  log.sink->clear();
  auto second = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  EXPECT_EQ(server.requests().size(), 2u);  // manifest and part 4
  EXPECT_EQ(getsOf(server, isoPath(partName(4))), 1);
  EXPECT_FALSE(workHas(std::string(kImage) + ".journal"));
  auto messages = stepMessages();
  int skipped = 0;
  for (const auto& m : messages) {
    if (m.starts_with("part ") && m.find(" already exists, skip download (") != std::string::npos)
      ++skipped;
  }
  EXPECT_EQ(skipped, 9);
  // Skipped parts take a counter too: nine skips and one download make 1 to 10. Part 4 may get any
  // of these numbers, so the pattern below leaves k open.
  EXPECT_EQ(partCounters(messages), oneTo(10));
  EXPECT_THAT(messages, ::testing::Contains(testing::MatchesStdRegex(
                            "downloaded part zrvm1\\.ova\\.4 \\([0-9]+/10\\)")));
}

TEST_F(VmImageStep, MergedImageWithWrongMD5IsRemovedWithItsParts) {
  publishParts(3, 10000);
  std::string listed;
  for (int i = 1; i <= 3; ++i) listed += md5Hex(partBytes(i, 10000)) + " " + partName(i) + "\n";
  const std::string wrong = md5Hex("some other image");
  // The parts match their own digests and the image's digest alone is wrong, so the failure has to
  // come from the final check. Nothing is kept then, since no single part can be blamed.
  publishManifest(wrong + " " + kImage + "\n" + listed);
  std::string merged;
  for (int i = 1; i <= 3; ++i) merged += partBytes(i, 10000);

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "merged image md5 mismatch, expect " + wrong + " got " + md5Hex(merged));
  EXPECT_FALSE(workHas(kImage));
  EXPECT_FALSE(workHas(std::string(kImage) + ".journal"));
  EXPECT_FALSE(workHas(kManifest));
  EXPECT_FALSE(workHas(".finished"));
}

// The journal counts a part as verified, but the image's bytes are not trusted for it: the
// whole image's MD5 still covers them.
TEST_F(VmImageStep, BytesSpoiledAfterTheirPartWasVerifiedAreCaughtByTheImagesMD5) {
  const std::string image = publishParts(3, 30000);
  publishFile(partName(3), "not part 3");
  // Part 3 is 10 bytes of wrong text, so the run fails with parts 1 and 2 verified in the journal.
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));
  {
    // in | out opens without truncating, and offset 5 lies in part 1 (bytes 0 to 29999). The block
    // closes the stream, so the change is written out before the next run.
    std::fstream spoil(fsPath(work(kImage)), std::ios::in | std::ios::out | std::ios::binary);
    spoil.seekp(5);
    spoil.put('\x7f');
  }
  publishFile(partName(3), partBytes(3, 30000));
  std::string spoiled = image;
  spoiled[5] = '\x7f';

  auto second = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "merged image md5 mismatch, expect " + md5Hex(image) + " got " + md5Hex(spoiled));
  EXPECT_FALSE(workHas(kImage));
  EXPECT_FALSE(workHas(std::string(kImage) + ".journal"));

  server.clearRequests();
  auto third = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(getsOf(server, isoPath(partName(i))), 1) << i;
}

TEST_F(VmImageStep, UncreatableImageRemovesPartsAndManifest) {
  publishParts(2, 1000);
  fs::create_directories(work(kImage));
  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "create target image: open " + work(kImage) + ": " +
                                          testing::kOpenDirectoryForWritingError);
  EXPECT_FALSE(workHas(partName(1)));
  EXPECT_FALSE(workHas(partName(2)));
  EXPECT_FALSE(workHas(kManifest));
}

TEST_F(VmImageStep, AnInterruptedPartIsContinuedAndAnotherImagesIsNot) {
  const std::string image = publishParts(3, 50000);
  const std::string part2 = partBytes(2, 50000);
  // Announces 50000 bytes but sends 20000, so the transfer breaks off with the first 20000 kept
  // for part 2.
  server.serveTruncated(isoPath(partName(2)), part2.substr(0, 20000), part2.size());
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));
  server.serveBytes(isoPath(partName(2)), part2);
  server.clearRequests();

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  // Bytes 0 to 19999 of part 2 are kept, so the request starts at 20000. Parts 1 and 3 are missing
  // from the map because they were verified in the first run.
  EXPECT_EQ(rangesAsked(server),
            (std::map<std::string, std::string>{{isoPath(partName(2)), "bytes=20000-"}}));

  // Another manifest, whose part 2 has other bytes: nothing of the unfinished image counts.
  const std::string other = partBytes(7, 50000);
  publishFile(partName(2), other);
  server.serveTruncated(isoPath(partName(2)), other.substr(0, 20000), other.size());
  std::string listed = md5Hex(partBytes(1, 50000) + other + partBytes(3, 50000)) + " " + kImage +
                       "\n" + md5Hex(partBytes(1, 50000)) + " " + partName(1) + "\n" +
                       md5Hex(other) + " " + partName(2) + "\n" + md5Hex(partBytes(3, 50000)) +
                       " " + partName(3) + "\n";
  publishManifest(listed);
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));
  publishManifest(md5Hex(image) + " " + kImage + "\n" + md5Hex(partBytes(1, 50000)) + " " +
                  partName(1) + "\n" + md5Hex(part2) + " " + partName(2) + "\n" +
                  md5Hex(partBytes(3, 50000)) + " " + partName(3) + "\n");
  server.serveBytes(isoPath(partName(2)), part2);
  server.clearRequests();
  auto third = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  // No Range anywhere: the unfinished image belonged to the other manifest, so even parts 1 and 3,
  // whose digests are the same in both, are fetched whole.
  EXPECT_EQ(rangesAsked(server), (std::map<std::string, std::string>{{isoPath(partName(1)), ""},
                                                                     {isoPath(partName(2)), ""},
                                                                     {isoPath(partName(3)), ""}}));
}

// Bytes a cut run kept that no longer match are fetched again whole, and the image's MD5
// is taken over what replaced them.
TEST_F(VmImageStep, SpoiledKeptBytesOfAPartAreFetchedAgainWhole) {
  const std::string image = publishParts(2, 600000);
  const std::string part2 = partBytes(2, 600000);
  server.serveTruncated(isoPath(partName(2)), part2.substr(0, 300000), part2.size());
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));
  {
    std::fstream spoil(fsPath(work(kImage)), std::ios::in | std::ios::out | std::ios::binary);
    // Part 2 begins at 600000, so this is its byte 10, within the 300000 bytes kept.
    spoil.seekp(600000 + 10);
    spoil.put('\x7f');
  }
  server.serveBytes(isoPath(partName(2)), part2);
  server.clearRequests();

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
  // One GET more than a plain continuation would take: the digest fails over the spoiled bytes and
  // the part is asked for once more.
  EXPECT_EQ(getsOf(server, isoPath(partName(2))), 2);
}

TEST_F(VmImageStep, ProgressSumsThePartsWithKeptBytesAndKnowsTheTotalFromTheStart) {
  const std::string image = publishParts(3, 50000);
  const std::string part2 = partBytes(2, 50000);
  server.serveTruncated(isoPath(partName(2)), part2.substr(0, 20000), part2.size());
  ASSERT_FALSE(EnsureVmImageReady(options(), ctx));  // part 1 verified, part 2 begun
  server.serveBytes(isoPath(partName(2)), part2);
  std::vector<DownloadProgressReport> reports;
  std::mutex mu;
  ctx.progress = [&](const DownloadProgressReport& r) {
    // Reports may come from several download threads, so the vector is guarded; it is read without
    // the lock after the step has returned.
    std::lock_guard lock(mu);
    reports.push_back(r);
  };

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) {
    EXPECT_EQ(r.step, "vmimage");
    // Three parts of 50000 make 150000, and this must hold from the first report on, not grow as
    // parts are begun.
    EXPECT_EQ(r.bytesTotal, image.size());
  }
  // Reaches 150000 although part 1 and the first 20000 bytes of part 2 are not downloaded in this
  // run, so kept bytes are counted as done.
  EXPECT_EQ(reports.back().bytesDone, image.size());
}

// The check before the install asked the parts' sizes; the step's progress takes them from
// there, so each part is asked for once before its download, and only with HEAD.
TEST_F(VmImageStep, SizesTheCheckHeardAreNotAskedAgain) {
  const std::string image = publishParts(3, 50000);
  // Must outlive the step, which gets a bare pointer to it. The return value of sizes() is dropped
  // because the answers it remembers are what matters here.
  ImageHostAnswers heard(host.clock);
  std::vector<std::string> names{partName(1), partName(2), partName(3)};
  (void)heard.sizes(options().ImageBaseURL, names, host.clock.now() + std::chrono::seconds(30),
                    ctx.download);
  ctx.imageHost = &heard;
  std::vector<DownloadProgressReport> reports;
  std::mutex mu;
  ctx.progress = [&](const DownloadProgressReport& r) {
    std::lock_guard lock(mu);
    reports.push_back(r);
  };
  server.clearRequests();

  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET") << r.path;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(server.requestCount(isoPath(partName(i))), 1) << i;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().bytesTotal, image.size()) << "known from the start";
}

// A host that answers without a length (chunked) tells no sizes: the image still comes.
TEST_F(VmImageStep, AHostThatTellsNoLengthsStillServesTheImage) {
  const std::string image = publishParts(2, 30000);
  for (int i = 1; i <= 2; ++i) {
    server.handle(isoPath(partName(i)),
                  [bytes = partBytes(i, 30000)](const httplib::Request&, httplib::Response& res) {
                    // The provider is run after the handler has returned, so it holds its own copy
                    // of the bytes. A chunked answer carries no Content-Length, which leaves the
                    // size unknown until the body ends.
                    res.set_chunked_content_provider("application/octet-stream",
                                                     [bytes](std::size_t, httplib::DataSink& sink) {
                                                       sink.write(bytes.data(), bytes.size());
                                                       sink.done();
                                                       return true;
                                                     });
                  });
  }
  ctx.progress = [](const DownloadProgressReport&) {};
  auto result = EnsureVmImageReady(options(), ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
}

TEST_F(VmImageStep, PartsAreMergedInTheManifestsOrderWhateverOrderTheyArriveIn) {
  const std::string image = publishParts(3, 40000);
  auto gate = std::make_shared<Gate>();
  // Only the body waits: the part's size places the parts after it.
  server.handle(isoPath(partName(1)), [gate, first = partBytes(1, 40000)](
                                          const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") gate->wait();
    res.set_content(first, "application/octet-stream");
  });

  Result<VmImageResult> result = std::unexpected(Error("not run"));
  std::thread step([&] { result = EnsureVmImageReady(options(), ctx); });
  // Parts 2 and 3 are verified before part 1 has sent a byte.
  for (int i : {2, 3}) {
    // EXPECT and not ASSERT: leaving the test here would destroy a std::thread that was not
    // joined, which ends the process, and part 1 would stay blocked at the gate.
    EXPECT_NE(log.sink->waitForLine(
                  std::regex(".*downloaded part zrvm1\\.ova\\." + std::to_string(i) + " .*\\r?"),
                  std::chrono::seconds(30)),
              "");
  }
  gate->release();
  step.join();

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(readFile(work(kImage)), image);
}

TEST_F(VmImageStep, AtMostFivePartsAreFetchedAtOnce) {
  // Twelve parts, so that the limit and not the supply decides how many run at once.
  const std::string image = publishParts(12, 20000);
  auto gate = std::make_shared<Gate>();
  server.setStreamGate(gate);

  Result<VmImageResult> result = std::unexpected(Error("not run"));
  std::thread step([&] { result = EnsureVmImageReady(options(), ctx); });
  // With the bodies held at the gate, five requests pile up; a step that fetched fewer at once
  // would not reach this count.
  server.waitForInFlight(5);
  gate->release();
  step.join();

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(server.maxInFlight(), 5);
  EXPECT_EQ(readFile(work(kImage)), image);
}

}  // namespace
}  // namespace pelira
