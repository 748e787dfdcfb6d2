#include "net/part_download.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/md5_hex.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using testing::LoopbackServer;
using testing::md5Hex;
using testing::readFile;
using testing::writeFile;

std::string partBytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 100000; ++i) bytes += "line " + std::to_string(i) + "\n";
  return bytes;
}

// The Range header of each request to path, "" where there was none.
std::vector<std::string> rangesAsked(const LoopbackServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.path != path) continue;
    auto found = r.headers.find("Range");
    out.push_back(found == r.headers.end() ? "" : found->second);
  }
  return out;
}

class PartDownloadTest : public ::testing::Test {
 protected:
  Status download(const std::string& path) {
    return downloadPart({.url = server.url(path),
                         .partialPath = partial,
                         .expectedMD5 = md5Hex(bytes),
                         .timeout = std::chrono::seconds(30)},
                        {});
  }
  testing::TempDir dir;
  std::string partial = dir.file("p.partial");
  const std::string bytes = partBytes();
  LoopbackServer server;
};

TEST_F(PartDownloadTest, AKeptPrefixIsContinuedWithARangeRequest) {
  writeFile(dir.path() / "served", bytes);
  server.serveFile("/p", dir.path() / "served");
  writeFile(partial, bytes.substr(0, 40000));
  ASSERT_TRUE(download("/p"));
  EXPECT_EQ(readFile(partial), bytes);
  EXPECT_THAT(rangesAsked(server, "/p"), ::testing::ElementsAre("bytes=40000-"));
  EXPECT_EQ(server.bytesServed(), bytes.size() - 40000);
}

TEST_F(PartDownloadTest, TheWatchCountsKeptBytesAsDoneAndLearnsTheWholeSize) {
  writeFile(dir.path() / "served", bytes);
  server.serveFile("/p", dir.path() / "served");
  writeFile(partial, bytes.substr(0, 40000));
  std::vector<std::uint64_t> told;
  std::vector<std::uint64_t> totals;
  DownloadSettings settings;
  settings.watch.onBytes = [&](std::uint64_t n) { told.push_back(n); };
  settings.watch.onTotal = [&](std::uint64_t n) { totals.push_back(n); };
  ASSERT_TRUE(downloadPart({.url = server.url("/p"),
                            .partialPath = partial,
                            .expectedMD5 = md5Hex(bytes),
                            .timeout = std::chrono::seconds(30)},
                           settings));
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told.front(), 40000u);
  EXPECT_EQ(told.back(), bytes.size());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_THAT(totals, ::testing::ElementsAre(bytes.size()));
}

TEST_F(PartDownloadTest, AnAnswerThatIsNotTheAskedRangeRestartsThePartCleanly) {
  const std::string tail = bytes.substr(40000);
  const std::string size = std::to_string(bytes.size());
  struct Case {
    const char* name;
    int status;
    std::string contentRange;
    std::string body;
    std::vector<std::string> ranges;  // what the client asked for, in order
  };
  const Case cases[] = {
      // The body is the whole part: it replaces the kept bytes in the same request.
      {"200 with the whole part", 200, "", bytes, {"bytes=40000-"}},
      // Another range than asked for: the part is asked for again without one.
      {"206 from elsewhere",
       206,
       "bytes 39999-" + std::to_string(bytes.size() - 1) + "/" + size,
       tail,
       {"bytes=40000-", ""}},
      {"206 short of the end", 206, "bytes 40000-50000/" + size, tail, {"bytes=40000-", ""}},
      {"206 without Content-Range", 206, "", tail, {"bytes=40000-", ""}},
      {"416", 416, "bytes */" + size, "", {"bytes=40000-", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    writeFile(partial, bytes.substr(0, 40000));
    // The server calls a copy of the handler each time.
    auto calls = std::make_shared<int>(0);
    server.handle("/p", [&c, this, calls](const httplib::Request&, httplib::Response& res) {
      if ((*calls)++ > 0) {
        res.set_content(bytes, "application/octet-stream");
        return;
      }
      res.status = c.status;
      if (!c.contentRange.empty()) res.set_header("Content-Range", c.contentRange);
      // Chunked, so the server sends this body as it is, not the range asked for.
      res.set_chunked_content_provider("application/octet-stream",
                                       [body = c.body](std::size_t, httplib::DataSink& sink) {
                                         if (!body.empty()) sink.write(body.data(), body.size());
                                         sink.done();
                                         return true;
                                       });
    });
    auto result = download("/p");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(readFile(partial), bytes);
    EXPECT_EQ(rangesAsked(server, "/p"), c.ranges);
  }
}

TEST_F(PartDownloadTest, SpoiledKeptBytesCostOneWholeFetch) {
  std::string spoiled = bytes.substr(0, 40000);
  spoiled[123] ^= 1;
  writeFile(partial, spoiled);
  server.serveBytes("/p", bytes);
  ASSERT_TRUE(download("/p"));
  EXPECT_EQ(readFile(partial), bytes);
  EXPECT_THAT(rangesAsked(server, "/p"), ::testing::ElementsAre("bytes=40000-", ""));
}

TEST_F(PartDownloadTest, AWrongWholePartFailsOnceAndLeavesNoPartial) {
  server.serveBytes("/p", "not the part");
  auto result = download("/p");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "md5 mismatch, expect " + md5Hex(bytes) + " got " + md5Hex("not the part"));
  EXPECT_EQ(rangesAsked(server, "/p").size(), 1u);
  EXPECT_FALSE(pelira::testing::utf8fs::exists(partial));
}

TEST_F(PartDownloadTest, ABrokenTransferKeepsItsBytesForTheNextAttempt) {
  server.serveTruncated("/p", bytes.substr(0, 30000), bytes.size());
  ASSERT_FALSE(download("/p"));
  EXPECT_EQ(readFile(partial), bytes.substr(0, 30000));

  server.serveBytes("/p", bytes);
  server.clearRequests();
  ASSERT_TRUE(download("/p"));
  EXPECT_EQ(readFile(partial), bytes);
  EXPECT_THAT(rangesAsked(server, "/p"), ::testing::ElementsAre("bytes=30000-"));
}

TEST_F(PartDownloadTest, TheCapCountsTheKeptBytes) {
  server.serveBytes("/p", bytes);
  writeFile(partial, bytes.substr(0, 40000));
  DownloadSettings capped;
  capped.maxBytes = 50000;
  auto result = downloadPart({.url = server.url("/p"),
                              .partialPath = partial,
                              .expectedMD5 = md5Hex(bytes),
                              .timeout = std::chrono::seconds(30)},
                             capped);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Get \"" + server.url("/p") + "\": body larger than 50000 bytes");
  EXPECT_FALSE(pelira::testing::utf8fs::exists(partial));
}

TEST(ContentRange, ContinuesOnlyFromTheAskedByteToTheEnd) {
  EXPECT_TRUE(contentRangeContinuesAt("bytes 10-99/100", 10));
  EXPECT_TRUE(contentRangeContinuesAt("BYTES 10-99/*", 10));
  EXPECT_FALSE(contentRangeContinuesAt("bytes 11-99/100", 10));
  EXPECT_FALSE(contentRangeContinuesAt("bytes 10-98/100", 10));
  EXPECT_FALSE(contentRangeContinuesAt("bytes 10-9/100", 10));
  EXPECT_FALSE(contentRangeContinuesAt("bytes */100", 10));
  EXPECT_FALSE(contentRangeContinuesAt("items 10-99/100", 10));
  EXPECT_FALSE(contentRangeContinuesAt("bytes 10-99/100x", 10));
  EXPECT_FALSE(contentRangeContinuesAt("", 10));
}

}  // namespace
}  // namespace pelira
