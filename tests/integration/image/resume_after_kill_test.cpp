// The image step killed with SIGKILL at random moments and started again until it
// succeeds: the image must come out right, and no run may fetch a part that was already
// verified on disk when it started.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace pelira {
namespace {

using testing::LoopbackServer;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr int kParts = 20;
constexpr std::size_t kPartSize = 10 * 1024 * 1024;  // 200 MiB in all
constexpr int kKilledRuns = 6;
const std::string kImage = "zrvm1.ova";

std::string partName(int i) {
  return kImage + "." + std::to_string(i);
}

std::string hex(const unsigned char* digest, unsigned int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hexDigest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    return hex(d, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string md5OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Digest digest;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) digest.update(buf.data(), in.gcount());
  return digest.hexDigest();
}

struct Published {
  std::vector<std::string> partMD5;
  std::string imageMD5;
};

// Deterministic pseudo-random parts and their manifest, written into dir.
Published publishImage(const fs::path& dir) {
  Published out;
  Digest whole;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::string parts;
  for (int i = 1; i <= kParts; ++i) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i);
    Digest part;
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
    out.partMD5.push_back(part.hexDigest());
    parts += out.partMD5.back() + "  " + partName(i) + "\n";
  }
  out.imageMD5 = whole.hexDigest();
  std::ofstream(dir / (kImage + ".md5")) << out.imageMD5 << "  " << kImage << "\n" << parts;
  return out;
}

// One run of the step in a child process; killed at the n-th log line or once the server
// has streamed killAtBytes in all, whichever comes first.
class ChildRun {
 public:
  ChildRun(LoopbackServer& server, const std::string& workDir, const std::string& baseUrl)
      : server_(server), workDir_(workDir), baseUrl_(baseUrl) {}

  struct Outcome {
    bool killed = false;
    int exitCode = -1;
    int lines = 0;
  };

  Outcome run(int killAtLine, std::uint64_t killAtBytes) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<std::string> argv = {IMAGE_STEP_CHILD, workDir_, baseUrl_};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    {
      std::lock_guard lk(mu_);
      killed_ = false;
      int rc = ::posix_spawn(&pid, IMAGE_STEP_CHILD, &actions, nullptr, cargv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(out[1]);
      if (rc != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << IMAGE_STEP_CHILD;
        return {};
      }
      pid_ = pid;
    }
    server_.setBodyObserver([this, killAtBytes](std::uint64_t total) {
      if (total >= killAtBytes) killChild();
    });

    Outcome outcome;
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        pending.erase(0, lf + 1);
        if (++outcome.lines == killAtLine) killChild();
      }
    }
    ::close(out[0]);
    {
      // Disarmed before the child is reaped, so its pid can never be reused under us.
      std::lock_guard lk(mu_);
      pid_ = 0;
      outcome.killed = killed_;
    }
    server_.setBodyObserver(nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    return outcome;
  }

 private:
  void killChild() {
    std::lock_guard lk(mu_);
    if (pid_ > 0 && !killed_) {
      ::kill(pid_, SIGKILL);
      killed_ = true;
    }
  }

  LoopbackServer& server_;
  std::string workDir_;
  std::string baseUrl_;
  std::mutex mu_;
  pid_t pid_ = 0;
  bool killed_ = false;
};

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
  ChildRun child(server, workDir.string(), server.url("/iso"));

  int kills = 0;
  bool done = false;
  for (int attempt = 0; attempt <= kKilledRuns && !done; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::set<std::string> verified;
    for (int i = 1; i <= kParts; ++i) {
      if (md5OfFile(workDir / partName(i)) == image.partMD5[i - 1]) verified.insert(partName(i));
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
    auto outcome = child.run(killAtLine, killAtBytes);
    for (const auto& request : server.requests()) {
      std::string name = request.path.substr(request.path.rfind('/') + 1);
      EXPECT_FALSE(verified.contains(name)) << name << " was verified on disk but fetched again";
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
  for (int i = 1; i <= kParts; ++i) EXPECT_FALSE(fs::exists(workDir / partName(i))) << i;
}

}  // namespace
}  // namespace pelira
