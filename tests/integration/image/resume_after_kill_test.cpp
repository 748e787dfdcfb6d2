// The image step killed with SIGKILL at random moments and started again until it
// succeeds: the image must come out right, no run may fetch a part that its journal
// listed as verified when it started, and a part begun is continued where it was cut.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/image_journal.hpp"

#include "support/child_program.hpp"
#include "support/loopback_server.hpp"
#include "support/md5_hex.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::LoopbackServer;
using testing::md5OfFile;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr int kParts = 20;
constexpr std::size_t kPartSize = 10 * 1024 * 1024;  // 200 MiB in all
constexpr int kKilledRuns = 6;
const std::string kImage = "zrvm1.ova";

std::string partName(int i) {
  return kImage + "." + std::to_string(i);
}

struct Published {
  std::vector<std::string> partMD5;
  std::string imageMD5;

  ImageManifest manifest() const {
    ImageManifest m{.Main = {.Name = kImage, .MD5 = imageMD5, .Index = -1}, .Parts = {}};
    for (int i = 1; i <= kParts; ++i) {
      m.Parts.push_back({.Name = partName(i), .MD5 = partMD5[i - 1], .Index = i});
    }
    return m;
  }
};

// Deterministic pseudo-random parts and their manifest, written into dir.
Published publishImage(const fs::path& dir) {
  Published out;
  testing::Md5 whole;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::string parts;
  for (int i = 1; i <= kParts; ++i) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i);
    testing::Md5 part;
    std::FILE* f = std::fopen((dir / partName(i)).c_str(), "wb");
    for (std::size_t written = 0; written < kPartSize; written += block.size() * 8) {
      for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      std::fwrite(block.data(), 8, block.size(), f);
      part.update(block.data(), block.size() * 8);
      whole.update(block.data(), block.size() * 8);
    }
    std::fclose(f);
    out.partMD5.push_back(part.hex());
    parts += out.partMD5.back() + "  " + partName(i) + "\n";
  }
  out.imageMD5 = whole.hex();
  std::ofstream(dir / (kImage + ".md5")) << out.imageMD5 << "  " << kImage << "\n" << parts;
  return out;
}

// One run of the step in a child process; killed at the n-th log line or once the server
// has streamed killAtBytes in all, whichever comes first.
testing::ChildProgram::Outcome runChild(LoopbackServer& server, const std::string& workDir,
                                        const std::string& baseUrl, int killAtLine,
                                        std::uint64_t killAtBytes) {
  testing::ChildProgram child;
  if (!child.start(IMAGE_STEP_CHILD, {workDir, baseUrl})) {
    ADD_FAILURE() << "cannot start " << IMAGE_STEP_CHILD;
    return {};
  }
  server.setBodyObserver([&child, killAtBytes](std::uint64_t total) {
    if (total >= killAtBytes) child.kill();
  });
  auto outcome = child.finish([killAtLine](const std::string& output) {
    return killAtLine > 0 && std::count(output.begin(), output.end(), '\n') >= killAtLine;
  });
  server.setBodyObserver(nullptr);
  return outcome;
}

std::uint32_t testSeed() {
  if (const char* s = std::getenv("PELIRA_TEST_SEED")) return std::strtoul(s, nullptr, 10);
  return std::random_device{}();
}

TEST(ImageStepResume, KilledRunsResumeWithoutRefetchingVerifiedParts) {
  const std::uint32_t seed = testSeed();
  SCOPED_TRACE("PELIRA_TEST_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);

  TempDir serverDir;
  TempDir workRoot;
  const Published image = publishImage(serverDir.path());
  LoopbackServer server;
  server.serveDirectory("/iso", serverDir.path());
  const fs::path workDir = workRoot.path() / "vmimage";

  int kills = 0;
  bool done = false;
  for (int attempt = 0; attempt <= kKilledRuns && !done; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::set<std::string> verified;
    // What a part cut off by a kill left in the image: the next request asks only for the
    // rest.
    std::map<std::string, std::uintmax_t> kept;
    const auto journal = readImageJournal((workDir / (kImage + ".journal")).string(),
                                          imageIdentity(image.manifest()));
    for (int i = 1; journal && i <= kParts; ++i) {
      if (journal->verified.contains(i - 1)) verified.insert(partName(i));
      if (auto w = journal->written.find(i - 1); w != journal->written.end() && w->second > 0) {
        kept[partName(i)] = w->second;
      }
    }
    const int missing = kParts - static_cast<int>(verified.size());

    int killAtLine = 0;
    std::uint64_t killAtBytes = UINT64_MAX;
    if (attempt < kKilledRuns) {
      // Lines: started, manifest, one per kept part, two per fetched part, finished.
      const int lastPartLine = 2 + static_cast<int>(verified.size()) + 2 * missing;
      std::uniform_int_distribution<int> plan(0, 9);
      int kind = plan(rng);
      if (missing > 0 && kind < 6) {
        std::uniform_int_distribution<std::uint64_t> bytes(0, missing * kPartSize - 1);
        killAtBytes = server.bytesServed() + bytes(rng);
      } else if (kind < 8) {
        killAtLine = std::uniform_int_distribution<int>(1, lastPartLine)(rng);
      } else {
        killAtLine = lastPartLine;  // as the merge begins
      }
    }

    server.clearRequests();
    auto outcome = runChild(server, workDir.string(), server.url("/iso"), killAtLine, killAtBytes);
    ASSERT_FALSE(outcome.hung) << "the step neither ended nor reached its kill point:\n"
                               << outcome.output;
    for (const auto& request : server.requests()) {
      if (request.method != "GET") continue;  // a size asked for places a later part
      std::string name = request.path.substr(request.path.rfind('/') + 1);
      EXPECT_FALSE(verified.contains(name)) << name << " was verified on disk but fetched again";
      if (auto k = kept.find(name); k != kept.end()) {
        auto range = request.headers.find("Range");
        EXPECT_TRUE(range != request.headers.end() &&
                    range->second == "bytes=" + std::to_string(k->second) + "-")
            << name << " had " << k->second << " bytes on disk";
        kept.erase(k);  // only its first request continues them
      }
    }
    if (outcome.killed) {
      ++kills;
      continue;
    }
    ASSERT_EQ(outcome.exitCode, 0) << "the step failed without being killed";
    done = true;
  }

  ASSERT_TRUE(done) << "the step never finished";
  EXPECT_GE(kills, 1);
  RecordProperty("kills", kills);
  EXPECT_EQ(md5OfFile(workDir / kImage), image.imageMD5);
  EXPECT_TRUE(fs::exists(workDir / ".finished"));
  EXPECT_FALSE(fs::exists(workDir / (kImage + ".md5")));
  for (const auto& entry : fs::directory_iterator(workDir)) {
    EXPECT_TRUE(entry.path().filename() == kImage || entry.path().filename() == ".finished")
        << entry.path() << " was left behind";
  }
}

}  // namespace
}  // namespace pelira
