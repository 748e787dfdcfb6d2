#include "pipeline/image_parts.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

#include "pipeline/step_helpers.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_sync.hpp"
#include "support/host_path.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Holds the first error put into it; later ones are dropped without waiting.
class FirstError {
 public:
  void offer(Error error) {
    if (!taken_.exchange(true)) error_.emplace(std::move(error));
  }
  // Only after every offering thread was joined.
  const std::optional<Error>& get() const { return error_; }

 private:
  std::atomic<bool> taken_{false};
  std::optional<Error> error_;
};

class PartTask {
 public:
  PartTask(Logger* logger, const manifestEntry& part, std::size_t slot,
           std::vector<std::string>& paths, std::atomic<int>& finished, int total,
           FirstError& firstError, std::counting_semaphore<>& permits, const std::string& baseURL,
           const std::string& workDir, std::chrono::duration<double> timeout,
           const DownloadSettings& settings)
      : logger_(logger),
        part_(part),
        slot_(slot),
        paths_(paths),
        finished_(finished),
        total_(total),
        firstError_(firstError),
        permits_(permits),
        baseURL_(baseURL),
        workDir_(workDir),
        timeout_(timeout),
        settings_(settings) {}

  void operator()() {
    permits_.acquire();
    try {
      run();
    } catch (const std::exception& e) {
      firstError_.offer(Error(fmt::format("download part {}: {}", part_.Name, e.what())));
    }
    permits_.release();
  }

 private:
  void run() {
    std::string url = imageFileURL(baseURL_, part_.Name);
    std::string path = hostpath::join(workDir_, part_.Name);
    if (fileExists(path)) {
      auto md5 = fileMD5(path);
      if (md5 && md5Matches(part_.MD5, *md5)) {
        int done = ++finished_;
        logStepInfo(logger_, steptag::kVmImage, "part {} already exists, skip download ({}/{})",
                    part_.Name, done, total_);
        paths_[slot_] = path;
        return;
      }
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    logStepInfo(logger_, steptag::kVmImage, "downloading part {}", part_.Name);
    auto downloaded = downloadWithMD5(url, path, part_.MD5, timeout_, settings_);
    if (!downloaded) {
      firstError_.offer(
          Error(fmt::format("download part {}: {}", part_.Name, downloaded.error().message())));
      return;
    }
    paths_[slot_] = path;
    int done = ++finished_;
    logStepInfo(logger_, steptag::kVmImage, "downloaded part {} ({}/{})", part_.Name, done, total_);
  }

  Logger* logger_;
  const manifestEntry& part_;
  std::size_t slot_;
  std::vector<std::string>& paths_;
  std::atomic<int>& finished_;
  int total_;
  FirstError& firstError_;
  std::counting_semaphore<>& permits_;
  const std::string& baseURL_;
  const std::string& workDir_;
  std::chrono::duration<double> timeout_;
  const DownloadSettings& settings_;
};

}  // namespace

std::string imageFileURL(const std::string& baseURL, const std::string& name) {
  auto end = baseURL.find_last_not_of('/');
  std::string base = end == std::string::npos ? std::string() : baseURL.substr(0, end + 1);
  return base + "/" + name;
}

Result<std::vector<std::string>> downloadPartsConcurrently(
    Logger* logger, const std::vector<manifestEntry>& parts, const std::string& baseURL,
    const std::string& workDir, std::chrono::duration<double> timeout, int limit,
    const DownloadSettings& settings) {
  std::vector<std::string> paths(parts.size());
  std::atomic<int> finished{0};
  FirstError firstError;
  std::counting_semaphore<> permits(limit > 0 ? limit : 1);
  int total = static_cast<int>(parts.size());

  std::vector<std::jthread> tasks;
  tasks.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    try {
      tasks.emplace_back(PartTask(logger, parts[i], i, paths, finished, total, firstError, permits,
                                  baseURL, workDir, timeout, settings));
    } catch (const std::exception& e) {
      firstError.offer(Error(fmt::format("download part {}: {}", parts[i].Name, e.what())));
    }
  }
  tasks.clear();  // joins every task

  if (firstError.get()) return std::unexpected(*firstError.get());
  return paths;
}

Status mergeParts(const std::vector<std::string>& partPaths, const std::string& imagePath) {
  FilePtr image(std::fopen(imagePath.c_str(), "wb"));
  if (!image) {
    return failf("create target image: open {}: {}", imagePath, systemErrorText(errno));
  }
  // The system copies the bytes where it can; otherwise one fixed buffer does. stdio's
  // own buffers would only add copies.
  std::setvbuf(image.get(), nullptr, _IONBF, 0);
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  for (const auto& partPath : partPaths) {
    FilePtr part(std::fopen(partPath.c_str(), "rb"));
    if (!part) {
      return failf("open part {}: open {}: {}", partPath, partPath, systemErrorText(errno));
    }
    std::setvbuf(part.get(), nullptr, _IONBF, 0);
    auto copied = appendRestOfFile(part.get(), partPath, image.get(), imagePath,
                                   {buffer.get(), kCopyBufferSize});
    if (!copied) return wrap(fmt::format("merge part {}", partPath), copied.error());
    // The disk writes this part while the next one is copied; the final sync waits
    // only for the tail.
    startWriteback(image.get());
  }
  return syncToStableStorage(image.get(), imagePath);
}

}  // namespace pelira
